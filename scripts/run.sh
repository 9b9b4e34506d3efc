#!/usr/bin/env bash
# Builds the viewer and opens it on the simulated cameras, or with --genicam on GenICam
# cameras (GigE Vision, USB3 Vision) through the GenICam library in build/genicam/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DQT_MAJOR_VERSION=5
if [ "${1:-}" = --genicam ]; then
    shift
    if [ ! -e build/genicam/libtarnix.so ]; then
        echo "The GenICam library was not built (Aravis 0.8 missing? see the cmake output)." >&2
        exit 1
    fi
    # The viewer links libtarnix.so by name; the search path picks the GenICam one.
    export LD_LIBRARY_PATH=$PWD/build/genicam${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
fi
# Qt aborts on a display it cannot open; xdotool (one of the build's packages) tries it first.
if [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "No display: running the viewer under xvfb-run (invisible; see scripts/screenshot.sh)."
        exec xvfb-run -a build/moravel "$@"
    fi
    if ! xdotool getdisplaygeometry >/dev/null 2>&1; then
        echo "Cannot open the display \"$DISPLAY\": running the viewer under xvfb-run (invisible;" \
                  "see scripts/screenshot.sh)."
        exec env -u DISPLAY xvfb-run -a build/moravel "$@"
    fi
fi
exec build/moravel "$@"
