#!/usr/bin/env bash
# install-packages.sh PACKAGE...: installs the Debian packages that are missing (as root), or
# says which apt-get line is needed and fails.
set -euo pipefail
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    # Other installs on the machine may hold the dpkg lock for a while: wait for it.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
else
    echo "Missing packages. Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
fi
