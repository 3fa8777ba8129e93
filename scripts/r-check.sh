#!/usr/bin/env bash
# r-check.sh TARBALL -- runs 'R CMD check --as-cran --no-manual --timings'
# on the package's source tarball in the tarball's folder and fails unless
# the check ends with no ERROR, no WARNING and no NOTE other than the one
# the design method's estimation always gives: its use of the C library's
# generator (rand/srand) in random/uniform.o, which makes its fits repeat
# the original routines bit for bit.
#
# Two of CRAN's checks ask servers on the network and are turned off, so
# that the check runs the same offline:
#   - the incoming feasibility check (_R_CHECK_CRAN_INCOMING_=FALSE): it
#     asks CRAN about the package and always notes a new submission;
#   - the verification of the machine's clock against a time server
#     (_R_CHECK_SYSTEM_CLOCK_=FALSE); the files' timestamps are still
#     checked against the local clock.
# The check's install strips the debug information from the shared
# library by R's own option (_R_SHLIB_STRIP_, with R_STRIP_SHARED_LIB set to
# 'strip --strip-debug'): R's default flags compile with -g, and the debug
# information, more than ten times the code, would otherwise decide the
# check of the installed size (5 MB) instead of the code itself.  The
# symbol table stays: R's check of the compiled code reads it (R's default
# 'strip --strip-unneeded' would leave that check nothing to see).
# The manual is not built (--no-manual): its PDF needs LaTeX with R's fonts,
# and R validates the help pages' HTML only with it.  The Makefile sets up
# the tools of the other checks: checkbashisms (Debian's devscripts) for
# configure and qpdf for the size of PDFs.
set -euo pipefail
tarball=$1
cd "$(dirname "$tarball")"
name=$(basename "$tarball")
package=${name%%_*}
rm -rf "$package.Rcheck"
export _R_CHECK_CRAN_INCOMING_=FALSE
export _R_CHECK_SYSTEM_CLOCK_=FALSE
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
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
