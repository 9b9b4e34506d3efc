#!/usr/bin/env bash
# Tries the viewer on the GenICam library without a camera: starts Aravis's GigE Vision fake
# camera (arv-fake-gv-camera-0.8) and the viewer together, in a network namespace of their
# own with only loopback up, since GigE Vision discovery broadcasts on every interface and
# nothing is to leave the machine. Needs root (for the namespace); builds first if needed.
#
#   scripts/genicam-demo.sh                    the viewer on $DISPLAY, or under xvfb-run
#                                              when there is none; Scan Camera, Connect,
#                                              Capture. The fake stops when the viewer exits.
#   scripts/genicam-demo.sh --screenshot FILE  under Xvfb, clicks those buttons and saves
#                                              the window to FILE (as scripts/screenshot.sh)
#
# BUILD_DIR (default build) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
screenshot=
if [ "${1:-}" = --screenshot ]; then
    [ -n "${2:-}" ] || { echo "usage: $0 [--screenshot FILE]" >&2; exit 2; }
    screenshot=$(realpath -m "$2")
fi

. scripts/lib/gige-fake.sh
if [ -z "${MORAVEL_LOOPBACK_NAMESPACE:-}" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "Run as root: the demo makes a network namespace of its own (unshare -n)." >&2
        exit 1
    fi
    # Outside the namespace: installing packages needs the network.
    BUILD_DIR=$build_dir scripts/build.sh
    if [ ! -e "$build_dir/genicam/libtarnix.so" ]; then
        echo "The GenICam library was not built (Aravis 0.8 missing? see the cmake output)." >&2
        exit 1
    fi
fi
# Inside, that loopback is alone is checked before anything can broadcast.
enter_loopback_namespace "$PWD/scripts/genicam-demo.sh" "$@"

fake_pid=
viewer_pid=
stop() {
    # The viewer runs in a process group of its own (xvfb-run's Xvfb with it).
    if [ -n "$viewer_pid" ]; then kill -- "-$viewer_pid" 2>/dev/null || true; fi
    for pid in $viewer_pid $fake_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop EXIT
trap 'exit 130' INT TERM HUP
start_fake_camera
echo "GigE Vision fake camera Aravis-Fake-GV01 on 127.0.0.1 (pid $fake_pid)."

export LD_LIBRARY_PATH=$PWD/$build_dir/genicam${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export TARNIX_GENICAM_INTERFACES=GigEVision
if [ -n "$screenshot" ]; then
    SCREENSHOT_OUT=$screenshot BUILD_DIR=$build_dir scripts/screenshot.sh
    exit
fi

# X11's abstract sockets belong to the network namespace, its socket files do not: a local
# display (":0") is still reached here, one over TCP ("host:10", ssh -X) is not.
case ${DISPLAY:-} in
    :*) ;;
    "") ;;
    *)
        echo "DISPLAY=$DISPLAY is not reachable from the namespace; using xvfb-run instead."
        unset DISPLAY
        ;;
esac
echo "Click Scan Camera, Connect, then Capture."
viewer=("$build_dir/moravel")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the viewer under xvfb-run (invisible; see --screenshot)."
    viewer=(xvfb-run -a "${viewer[@]}")
fi
# In the background and in a process group of its own, so that a signal to this script
# stops the viewer, its Xvfb and the camera.
setsid "${viewer[@]}" &
viewer_pid=$!
wait "$viewer_pid"
