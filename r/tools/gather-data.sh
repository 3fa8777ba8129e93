#!/bin/sh
# gather-data.sh TOP DEST -- copies the bundled example sites of a checkout
# (TOP/examples/sites.csv and the parameters they were simulated with,
# sites_truth.csv) into a package's inst/extdata folder (DEST), for the
# vignette and the examples.  Like the module's sources they are kept once,
# in examples/, and gathered by configure for an install from a checkout
# and by 'make r-tarball' for the source tarball.
set -e
top=$1
dest=$2
if [ -z "$top" ] || [ -z "$dest" ]; then
  echo "usage: gather-data.sh TOP DEST" >&2
  exit 2
fi
mkdir -p "$dest"
cp "$top/examples/sites.csv" "$top/examples/sites_truth.csv" "$dest/"
