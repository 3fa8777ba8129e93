#!/usr/bin/env bash
# r-check.sh TARBALL -- runs 'R CMD check --no-manual' on the package's
# source tarball in the tarball's folder and fails unless the check ends
# with neither an ERROR nor a WARNING (NOTEs are listed, not fatal).
set -euo pipefail
tarball=$1
cd "$(dirname "$tarball")"
name=$(basename "$tarball")
package=${name%%_*}
rm -rf "$package.Rcheck"
status=0
R CMD check --no-manual "$name" || status=$?
log="$package.Rcheck/00check.log"
[ -f "$log" ] || { echo "R CMD check wrote no log" >&2; exit 1; }
summary=$(grep '^Status:' "$log" || true)
# Each NOTE with its explanation, up to the next check.
awk '/^\* / { show = / NOTE$/ } show' "$log"
echo "R CMD check: ${summary:-no status line}"
if [ "$status" -ne 0 ] || [ -z "$summary" ] || echo "$summary" | grep -Eq 'ERROR|WARNING'; then
  echo "R CMD check failed: see $(pwd)/$log" >&2
  exit 1
fi
