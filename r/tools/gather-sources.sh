#!/bin/sh
# gather-sources.sh TOP DEST -- copies the module's C++ sources and headers
# from a checkout (TOP) into a package's src/ folder (DEST), one sub-folder
# per subsystem, replacing any earlier copy.  The package keeps no sources
# of its own in version control: they are gathered here, by configure for
# an install from a checkout and by 'make r-tarball' for the source tarball.
# The k-d tree library the module includes goes to DEST/nanoflann/ with its
# licence (gather-nanoflann.sh), so that the package needs no installed copy.
set -e
top=$1
dest=$2
if [ -z "$top" ] || [ -z "$dest" ]; then
  echo "usage: gather-sources.sh TOP DEST" >&2
  exit 2
fi
for dir in include $(cat "$top/source-dirs.txt"); do
  rm -rf "$dest/$dir"
  [ -d "$top/$dir" ] || continue
  mkdir -p "$dest/$dir"
  for file in "$top/$dir"/*.cpp "$top/$dir"/*.h; do
    [ -f "$file" ] && cp "$file" "$dest/$dir/"
  done
done
sh "$(dirname "$0")/gather-nanoflann.sh" "$dest/nanoflann"
