#!/bin/sh
# contraction_check.sh CXX SOURCE_DIR -- the module's sources carry their
# floating-point rules themselves (arrays/exact_arithmetic.h): compiled with
# flags that invite contraction (-O2 -mfma -ffp-contract=fast, as a host's
# or R's own flags might), no source may contain a fused multiply-add
# instruction, and a -ffast-math build must be refused.  A probe first
# shows that these flags do produce fused multiply-adds without the rules.
set -u
cxx=$1
top=$2
flags="-std=c++17 -O2 -mfma -ffp-contract=fast"
fused='vf(n)?m(add|sub)[0-9]{3}[ps][ds]'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'double f(double a, double b, double c) { return a * b + c; }\n' > "$work/probe.cpp"
if ! "$cxx" $flags -S -o "$work/probe.s" "$work/probe.cpp" 2>/dev/null; then
  echo "SKIP: $cxx does not take $flags"
  exit 0
fi
if ! grep -Eq "$fused" "$work/probe.s"; then
  echo "FAIL: the probe without the rules was not contracted; the check would prove nothing"
  exit 1
fi

status=0
count=0
for dir in $(cat "$top/source-dirs.txt"); do
  for source in "$top/$dir"/*.cpp; do
    [ -f "$source" ] || continue
    count=$((count + 1))
    if ! "$cxx" $flags -I"$top" -I"$top/include" -S -o "$work/out.s" "$source"; then
      echo "FAIL: $source does not compile with $flags"
      status=1
    elif grep -Eq "$fused" "$work/out.s"; then
      echo "FAIL: $source contains fused multiply-adds under $flags:"
      grep -E "$fused" "$work/out.s" | head -3
      status=1
    fi
  done
done

if "$cxx" -std=c++17 -O2 -ffast-math -I"$top" -I"$top/include" -fsyntax-only "$top/linalg/lu.cpp" 2>/dev/null; then
  echo "FAIL: a -ffast-math build of linalg/lu.cpp was not refused"
  status=1
fi

[ $status -eq 0 ] && echo "$count sources free of fused multiply-adds; -ffast-math refused"
exit $status
