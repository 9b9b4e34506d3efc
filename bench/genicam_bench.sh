#!/usr/bin/env bash
# The GenICam row of scripts/bench.sh: Aravis's GigE Vision fake camera at 2048 x 2048
# Mono8, fastest rate, packet size 8192, streamed for SECONDS by arv-camera-test-0.8
# (Aravis's own acquisition tool) and then by the window (offscreen, display on) on the
# GenICam library. Frames per second and CPU of each, as a Markdown table. All of it runs in
# a network namespace of its own with only loopback (GigE Vision discovery broadcasts on
# every interface); without root it says so and stops.
#
#   bench/genicam_bench.sh BUILD_DIR [SECONDS, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-10}
. scripts/gige-fake.sh

if [ -z "${MORAVEL_LOOPBACK_NAMESPACE:-}" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "GenICam benchmark skipped: it needs root for a network namespace (unshare -n)."
        exit 0
    fi
    if [ ! -x "$build_dir/bench/genicam_bench" ]; then
        echo "GenICam benchmark skipped: $build_dir/bench/genicam_bench was not built (Aravis?)."
        exit 0
    fi
fi
enter_loopback_namespace "$PWD/bench/genicam_bench.sh" "$@"

work=$(mktemp -d)
fake_pid=
cleanup() {
    if [ -n "$fake_pid" ]; then
        kill "$fake_pid" 2>/dev/null || true
        wait "$fake_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
start_fake_camera

# Aravis's tool: its per-second rate lines after the first (the stream starting), and its
# CPU (user + system) over its whole run.
TIMEFORMAT='%U %S %R'
{ time arv-camera-test-0.8 -n Aravis-Fake-GV01 -w 2048 -h 2048 -f 1000 -i 8192 \
        --features "PixelFormat=Mono8" --duration="$seconds" >"$work/tool.log" 2>&1; } 2>"$work/tool.time"
tool_fps=$(awk '/ frames\/s / { if (n++) { s += $1; m++ } } END { if (m) printf "%.1f", s / m; else print "?" }' "$work/tool.log")
tool_cpu=$(awk '{ printf "%.0f", 100 * ($1 + $2) / $3 }' "$work/tool.time")

# The window on the GenICam library, told to write the same settings when it opens the camera.
viewer=$(env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$PWD/$build_dir/genicam" \
    TARNIX_GENICAM_INTERFACES=GigEVision TARNIX_GENICAM_SENSOR=mono \
    TARNIX_GENICAM_PACKET_SIZE=8192 TARNIX_GENICAM_FRAME_RATE=max \
    "$build_dir/bench/genicam_bench" "$seconds" 2>"$work/viewer.log" | grep '^viewer ' || true)
if [ -z "$viewer" ]; then
    echo "The window's run failed:" >&2
    tail -n 20 "$work/viewer.log" >&2
    exit 1
fi
read -r _ received shown viewer_cpu _ _ format packet <<<"$viewer"
ratio=$(awk -v a="$received" -v b="$tool_fps" 'BEGIN { if (b > 0) printf "%.0f %%", 100 * a / b; else print "?" }')

echo
echo "## GenICam: the GigE Vision fake camera, 2048 x 2048 $format, fastest rate, packet size $packet, ${seconds} s"
echo
echo "| camera | arv-camera-test-0.8 frames/s | its CPU | window frames/s received | shown | window CPU | received / tool |"
echo "|---|---:|---:|---:|---:|---:|---:|"
echo "| Aravis-Fake-GV01 (arv-fake-gv-camera-0.8) | $tool_fps | $tool_cpu % | $received | $shown | $viewer_cpu % | $ratio |"
