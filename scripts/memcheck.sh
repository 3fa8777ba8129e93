#!/usr/bin/env bash
# memcheck.sh BUILD_DIR [JOBS] -- runs the whole C++ suite of BUILD_DIR (every
# bin/test_* executable, and the C host program) under valgrind's memcheck,
# JOBS executables at a time.  Any memory error or definite leak fails the
# run; each executable's report is kept in BUILD_DIR/memcheck/<name>.log and
# shown when it fails.
set -euo pipefail

build=${1:?build directory}
jobs=${2:-2}
logs="$build/memcheck"
mkdir -p "$logs"

# Tests left out under valgrind, each with its reason.  They run in the
# release and sanitizer suites all the same.
excluded=(
  # Caps the address space of a forked child with setrlimit(RLIMIT_AS):
  # valgrind's own address-space manager then runs out of room and dies,
  # and the child ends with _exit, leaving its deliberately unreleased
  # inputs behind as leaks of a process that is not the module's.
  'StorageRefusal.*'
  # The same, in the allocation-failure tests of linalg and the estimation
  # (they also skip themselves when they can tell valgrind is there).
  'AddressSpaceLimit.*'
  # Bit-for-bit agreement of the fast and the literal linear algebra at
  # orders 190 to 800: about two seconds in the release build, minutes
  # under valgrind.  The orders up to 130 (every edge of the blocking) and
  # the other agreement tests still run here.
  'LiteralAgreement.LargeOrders'
)
filter="-$(IFS=:; echo "${excluded[*]}")"

programs=()
for exe in "$build"/bin/test_* "$build"/bin/c_host; do
  [ -x "$exe" ] && [ -f "$exe" ] && programs+=("$exe")
done
[ ${#programs[@]} -gt 0 ] || { echo "no test executables in $build/bin" >&2; exit 1; }

run_one() {
  local exe=$1 logs=$2 filter=$3
  local name args=()
  name=$(basename "$exe")
  [[ $name == test_* ]] && args=(--gtest_filter="$filter" --gtest_brief=1)
  local start=$SECONDS
  if valgrind --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite \
       --show-leak-kinds=definite --child-silent-after-fork=yes --quiet \
       "$exe" "${args[@]}" >"$logs/$name.log" 2>&1; then
    echo "memcheck: $name clean ($((SECONDS - start)) s)"
  else
    echo "memcheck: $name FAILED ($((SECONDS - start)) s), report $logs/$name.log"
    tail -n 60 "$logs/$name.log"
    return 1
  fi
}
export -f run_one

printf '%s\n' "${programs[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$filter"
