#!/usr/bin/env bash
# The installed viewer for GenICam cameras (moravel-genicam) on the emulated USB3 Vision
# camera, in a real window under Xvfb: Scan Camera, Connect, Capture, the next output
# format, Stop and Disconnect, clicked as a user would; the window is saved as SCREENSHOT.
# Fails when a step does not succeed or the live picture does not move.
#
#   tests/genicam/window_u3v.sh BUILD_DIR SCREENSHOT
set -euo pipefail
build_dir=$(realpath "${1:?usage: $0 BUILD_DIR SCREENSHOT}")
out=$(realpath -m "${2:?usage: $0 BUILD_DIR SCREENSHOT}")
cd "$(dirname "$0")/../.."
. scripts/lib/viewer-session.sh
. scripts/lib/u3v-fake.sh

# What the package installs, in a folder of its own: the launcher finds the GenICam library
# beside the viewer as it does in /usr.
cmake --build "$build_dir" --target preinstall >/dev/null
cmake --install "$build_dir" --prefix "$session_dir/usr" >/dev/null

trap 'exec 7>&-; session_cleanup' EXIT
start_u3v_camera "$build_dir" "$session_dir" --size 640x480
export TARNIX_GENICAM_INTERFACES=USB3Vision
# A real window: not the offscreen platform the other tests run on.
unset QT_QPA_PLATFORM

mkdir -p "$(dirname "$out")"
start_xvfb 7>&-
VIEWER_FORMAT_CHANGE=1 drive_viewer "$out" 7>&- \
    env LD_PRELOAD=libumockdev-preload.so.0 "$session_dir/usr/bin/moravel-genicam"
case $viewer_title in
    *" | Emulated-"*) ;;
    *) echo "The window is connected to \"$viewer_title\", not the emulated camera"; exit 1 ;;
esac
