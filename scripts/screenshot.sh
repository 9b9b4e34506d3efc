#!/usr/bin/env bash
# Builds the viewer, runs it on the simulated cameras in a private Xvfb display, clicks
# Scan Camera, Connect and Capture as a user would, and saves the window as
# docs/live-view.png. Checks on the way that the live picture moves.
# BUILD_DIR (default build) and extra CMake arguments are passed to build.sh; SCREENSHOT_OUT
# names another file (scripts/genicam-demo.sh --screenshot uses it for the GenICam picture).
# With --windows: builds the Windows packages (scripts/windows.sh), runs moravel.exe from the
# unpacked zip under Wine in a fresh prefix, and saves docs/windows-live-view.png.
# With --u3v: builds, installs into a scratch folder and runs moravel-genicam on the
# emulated USB3 Vision camera of the tests (tests/genicam/window_u3v.sh, a format change
# included), and saves docs/u3v-live-view.png.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/viewer-session.sh

if [ "${1:-}" = --windows ]; then
    shift
    scripts/windows.sh >/dev/null
    out=$PWD/${SCREENSHOT_OUT:-docs/windows-live-view.png}
    unzip -q build-windows/moravel-windows-x64.zip -d "$session_dir/unpacked"
    new_wine_prefix "$session_dir/prefix" fonts
    start_xvfb
    cd "$session_dir/unpacked/moravel-windows-x64"
    drive_viewer "$out" wine moravel.exe
    wineserver -k || true
    exit
fi

if [ "${1:-}" = --u3v ]; then
    shift
    scripts/build.sh "$@"
    exec tests/genicam/window_u3v.sh "${BUILD_DIR:-build}" "${SCREENSHOT_OUT:-docs/u3v-live-view.png}"
fi

scripts/build.sh "$@"
build_dir=${BUILD_DIR:-build}
out=${SCREENSHOT_OUT:-docs/live-view.png}
mkdir -p "$(dirname "$out")"
start_xvfb
drive_viewer "$out" "$build_dir/moravel"
