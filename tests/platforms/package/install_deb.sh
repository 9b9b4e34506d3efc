#!/usr/bin/env bash
# Installs the built Debian package as a user would (apt-get, with its Depends), clicks the
# installed viewer from its menu entry's command through Scan Camera, Connect and Capture in a
# real window under Xvfb, then removes the package and checks that it left no file behind.
# Changes the machine's installed packages: run as root, as the test command does.
# Usage: tests/platforms/package/install_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
cd "$(dirname "$0")/../../.."
[ "$(id -u)" -eq 0 ] || { echo "installing a package needs root"; exit 1; }
. scripts/lib/viewer-session.sh

# Whatever happens, the machine is left without the package.
trap 'apt-get purge -y -qq moravel >/dev/null 2>&1 || true; session_cleanup' EXIT
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

echo "=== install"
apt-get install -y -qq "$deb" >"$session_dir/install.log" 2>&1 ||
    { cat "$session_dir/install.log"; echo "apt-get could not install $deb"; exit 1; }
[ "$(dpkg-query -W -f '${Status}' moravel)" = "install ok installed" ]
missing=0
for file in $files; do
    [ -e "$file" ] || { echo "not installed: $file"; missing=1; }
done
[ $missing -eq 0 ]
# The command the menu starts.
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' /usr/share/applications/moravel.desktop)
[ "$command" = moravel ] || { echo "the menu entry starts \"$command\""; exit 1; }
echo "installed $(basename "$deb"); its $(wc -w <<<"$files") files are in place"

echo "=== the installed viewer"
unset LD_LIBRARY_PATH QT_QPA_PLATFORM
start_xvfb
drive_viewer "$session_dir/installed.png" "$(command -v "$command")" ||
    { echo "the installed viewer did not stream"; exit 1; }
[ "$viewer_title" = "TARNIX Qt Demo | COLOR-0001" ] ||
    { echo "connected to \"$viewer_title\", not COLOR-0001"; exit 1; }

echo "=== remove"
apt-get purge -y -qq moravel >"$session_dir/remove.log" 2>&1 ||
    { cat "$session_dir/remove.log"; echo "apt-get could not remove moravel"; exit 1; }
left=0
for file in $files; do
    [ ! -e "$file" ] || { echo "left behind: $file"; left=1; }
done
[ $left -eq 0 ]
echo "removed: no file of the package is left"
