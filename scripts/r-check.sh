#!/usr/bin/env bash
# r-check.sh TARBALL -- runs 'R CMD check --as-cran --no-manual --timings'
# on the package's source tarball in the tarball's folder and fails unless
# the check ends with no ERROR, no WARNING and no NOTE other than the one
# the design method's estimation always gives: its use of the C library's
# generator (rand/srand) in random/uniform.o, which makes its fits repeat
# the original routines bit for bit.
#
# Offline and on a build machine, three of CRAN's checks cannot run as
# CRAN runs them and are turned off here:
#   - the incoming feasibility check (_R_CHECK_CRAN_INCOMING_): it asks
#     CRAN's servers about the package and always notes a new submission;
#   - the check of future file timestamps (_R_CHECK_FUTURE_FILE_TIMESTAMPS_),
#     which asks a time server for the current time;
#   - the check for bashisms in configure (_R_CHECK_BASHISMS_), which needs
#     Debian's devscripts (some fifty packages, perl among them); configure
#     and the scripts of tools/ run under /bin/sh, which is dash on Debian,
#     in every install and every 'make check'.
# The PDF manual needs a LaTeX installation with R's fonts (--no-manual); the
# help pages' HTML is validated when 'tidy' is installed (the Makefile sets
# it up, with qpdf for the check of PDF sizes).
set -euo pipefail
tarball=$1
cd "$(dirname "$tarball")"
name=$(basename "$tarball")
package=${name%%_*}
rm -rf "$package.Rcheck"
export _R_CHECK_CRAN_INCOMING_=FALSE
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_BASHISMS_=FALSE
status=0
R CMD check --as-cran --no-manual --timings "$name" || status=$?
log="$package.Rcheck/00check.log"
[ -f "$log" ] || { echo "R CMD check wrote no log" >&2; exit 1; }
summary=$(grep '^Status:' "$log" || true)

# Each NOTE with its explanation, up to the next check.
notes=$(awk '/^\* / { show = / NOTE$/ } show' "$log")
[ -n "$notes" ] && echo "$notes"
# The NOTEs that are not the expected one: any check other than that of
# the compiled code, or a compiled-code NOTE that finds a symbol besides
# rand and srand.
unexpected=$(awk '
  /^\* / { in_note = / NOTE$/; compiled = /checking compiled code/
           if (in_note && !compiled) print $0 }
  in_note && compiled && /Found / &&
    !/Found [^A-Za-z0-9_]*s?rand[^A-Za-z0-9_]*, possibly from/ { print "  " $0 }
' "$log")

# The examples' times, slowest first (the target is under 5 s each).
timings="$package.Rcheck/$package-Ex.timings"
if [ -f "$timings" ]; then
  echo "Example times (s), slowest first:"
  awk 'NR > 1 { printf "  %-28s user %6.2f  system %5.2f  elapsed %6.2f\n", $1, $2, $3, $4 }' \
    "$timings" | sort -k7 -nr
fi

echo "R CMD check: ${summary:-no status line}"
if [ "$status" -ne 0 ] || [ -z "$summary" ] || echo "$summary" | grep -Eq 'ERROR|WARNING'; then
  echo "R CMD check failed: see $(pwd)/$log" >&2
  exit 1
fi
if [ -n "$unexpected" ]; then
  echo "R CMD check gave NOTEs besides the design method's use of rand/srand:" >&2
  echo "$unexpected" >&2
  echo "see $(pwd)/$log" >&2
  exit 1
fi
