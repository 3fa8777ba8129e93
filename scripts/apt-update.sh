#!/usr/bin/env bash
# apt-update.sh -- 'apt-get update', waiting for another apt or dpkg to
# finish.  apt-get waits for dpkg's lock when told to (DPkg::Lock::Timeout)
# but fails at once when the lock of its package lists is held, as it is
# while another 'apt-get update' runs (CI runners and shared machines run
# several): that failure is retried every 5 s for up to 10 minutes; any
# other failure is final.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in $(seq 1 120); do
  if apt-get -o DPkg::Lock::Timeout=600 update -q >"$log" 2>&1; then
    cat "$log"
    exit 0
  fi
  if ! grep -q 'Could not get lock\|Unable to lock' "$log"; then
    cat "$log" >&2
    exit 1
  fi
  [ "$attempt" -eq 1 ] && echo "apt-get update: another apt holds the lock of the package lists; waiting" >&2
  sleep 5
done
cat "$log" >&2
echo "apt-get update: the lock of the package lists stayed taken for 10 minutes" >&2
exit 1
