#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS [TARGET...] -- runs every libFuzzer
# target of BUILD_DIR (fuzz_* executables; or just the ones named) for
# SECONDS each, one after the other, and prints executions and time per
# target.  The committed seed corpus fuzz/corpus/<target>/ is read, never
# written; new inputs go to BUILD_DIR/corpus/<target>/, so later runs go on
# from where earlier ones stopped.  A crash, a sanitizer report, a failed
# check or an input that runs longer than FUZZ_TIMEOUT seconds (default 2)
# fails the run; the input is kept in BUILD_DIR/artifacts/<target>/ and the
# end of the log is shown.
set -euo pipefail

build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
timeout_s=${FUZZ_TIMEOUT:-2}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzz_*; do
    [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  seeds=()
  [ -d "$here/fuzz/corpus/$t" ] && seeds+=("$here/fuzz/corpus/$t")
  echo "== $t: ${seconds}s"
  start=$(date +%s.%N)
  status=0
  "$build/$t" -max_total_time="$seconds" -timeout="$timeout_s" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  inputs=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $status)"
    failed=1
    echo "---- end of $log:"
    tail -n 40 "$log"
    echo "---- kept inputs: $(ls "$artifacts" | tr '\n' ' ')"
  fi
  summary+=("$(printf '%-20s %12s %9ss %8s  %s' "$t" "${runs:-?}" "$elapsed" "$inputs" "$result")")
done

echo
printf '%-20s %12s %10s %8s  %s\n' target executions time corpus result
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
