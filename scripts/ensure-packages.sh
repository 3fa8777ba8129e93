#!/usr/bin/env bash
# ensure-packages.sh PKG... -- makes sure the named Debian packages are
# installed.  As root it installs the missing ones with apt-get (running
# 'apt-get update' first, which also fills the package lists of a fresh
# image that has none), waiting for another apt or dpkg that holds the
# lock; otherwise it names them and fails.
set -euo pipefail

missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing missing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "$(dirname "$0")/apt-update.sh"
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
