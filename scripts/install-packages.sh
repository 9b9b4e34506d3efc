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
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "Missing packages. Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
fi
