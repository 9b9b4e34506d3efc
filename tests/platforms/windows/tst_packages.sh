#!/usr/bin/env bash
# The Windows packages as a user gets them, under Wine on Xvfb, each case in a fresh prefix:
#   zip        unpacked into an empty folder, holds what it must and nothing for the tests,
#              and streams from there with nothing else on the path;
#   swap       another tarnix.dll (the simulated library under other camera ids) put beside
#              moravel.exe in place of ours is the one the viewer then uses;
#   installer  installs silently (/S) into Program Files with a Start-menu entry, the entry's
#              target streams, and the uninstaller (/S) removes program and entry.
# Usage: tst_packages.sh zip|swap|installer BUILD_DIR
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
. "$(dirname "$0")/../../../scripts/lib/viewer-session.sh"

fail() {
    echo "FAIL: $*"
    exit 1
}

# unpack_zip: the zip in an empty folder; prints the program's folder.
unpack_zip() {
    unzip -q "$build/moravel-windows-x64.zip" -d "$session_dir/unpacked"
    echo "$session_dir/unpacked/moravel-windows-x64"
}

# streams FOLDER EXE EXPECTED_ID: the viewer in FOLDER connects to camera EXPECTED_ID first.
streams() {
    cd "$1"
    drive_viewer "$session_dir/shot.png" wine "$2" || fail "the viewer did not stream"
    cd - >/dev/null
    wineserver -k || true
    [ "$viewer_title" = "TARNIX Qt Demo | $3" ] || fail "connected to \"$viewer_title\", not $3"
}

ls "$build"/moravel-windows-x64.zip "$build"/moravel-*-win64.exe >/dev/null ||
    fail "no packages in $build: scripts/windows.sh makes them (cpack) before the tests"
start_xvfb
new_wine_prefix "$session_dir/prefix"
case $case_name in
zip)
    folder=$(unpack_zip)
    expected="LICENSE.txt Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll libgcc_s_seh-1.dll libstdc++-6.dll
libwinpthread-1.dll licenses/GPL-3.txt licenses/LGPL-3.txt moravel.exe platforms/qwindows.dll
styles/qwindowsvistastyle.dll tarnix.dll"
    listed=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
    [ "$listed" = "$(echo $expected) " ] || fail "the zip holds: $listed"
    for dll in "$folder"/*.dll "$folder"/*/*.dll "$folder"/moravel.exe; do
        if x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_'; then
            fail "$(basename "$dll") is not stripped"
        fi
    done
    streams "$folder" moravel.exe COLOR-0001
    ;;
swap)
    folder=$(unpack_zip)
    cp "$build/swap/tarnix.dll" "$folder/tarnix.dll"
    streams "$folder" moravel.exe SWAP-COLOR-0001
    ;;
installer)
    installer=$(ls "$build"/moravel-*-win64.exe)
    wine "$installer" /S
    wineserver -w
    programs="$WINEPREFIX/drive_c/Program Files/Moravel"
    [ -f "$programs/moravel.exe" ] || fail "nothing installed in Program Files\\Moravel"
    link=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Moravel/Moravel.lnk' | head -n1)
    [ -n "$link" ] || fail "no Start-menu entry"
    # The entry's target, as the shell link stores it.
    target=$(strings "$link" | grep -i -m1 '^[A-Z]:.*moravel\.exe$' || true)
    [ "$target" = 'C:\Program Files\Moravel\moravel.exe' ] || fail "the entry starts \"$target\""
    streams "$programs" "$target" COLOR-0001
    wine "$programs/Uninstall.exe" /S
    wineserver -w
    # The uninstaller runs on from a copy of itself; give it a moment to finish.
    for _ in $(seq 100); do
        [ -e "$programs" ] || [ -e "$link" ] || break
        sleep 0.1
    done
    [ ! -e "$programs/moravel.exe" ] || fail "the uninstaller left the program"
    [ ! -e "$link" ] || fail "the uninstaller left the Start-menu entry"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
