#!/usr/bin/env bash
# The USB3 Vision row of scripts/bench.sh: the emulated USB3 Vision camera of the tests
# (tests/cameras/u3v, umockdev) at 640 x 480 Mono8, as fast as its emulated link goes, streamed
# for SECONDS by arv-camera-test-0.8 (Aravis's own acquisition tool) and then by the
# window (offscreen, display on) on the GenICam library, in each of Aravis's USB stream
# modes. Frames per second and CPU of each, and the window's Stop, as a Markdown table. The
# window sets Traffic to 0, the camera's whole link (400 MB/s, more than the emulated link
# carries), so both run at the emulated link's own pace. Then Traffic's effect: a camera
# with a link of 20 MB/s (which the emulated link can fill) at 320 x 240 Mono8, the window
# at Traffic 0, 50 and 100 (the whole link, three quarters, half). Only the USB3 Vision
# interface is on: nothing goes on the network.
#
#   bench/u3v_bench.sh BUILD_DIR [SECONDS, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-10}
camera=$build_dir/tests/cameras/u3v/fake-u3v-camera
if [ ! -x "$camera" ] || [ ! -x "$build_dir/bench/genicam_bench" ]; then
    echo "USB3 Vision benchmark skipped: $camera or $build_dir/bench/genicam_bench was not built (umockdev? Aravis?)."
    exit 0
fi

. scripts/lib/u3v-fake.sh
work=$(mktemp -d)
cleanup() {
    # The camera leaves once its command input closes.
    exec 7>&- 2>/dev/null || true
    wait
    rm -rf "$work"
}
trap cleanup EXIT
start_u3v_camera "$build_dir" "$work" --size 640x480 --fps 1000
export LD_PRELOAD=libumockdev-preload.so.0

rounds=${U3V_BENCH_ROUNDS:-3}
echo
echo "## GenICam: the emulated USB3 Vision camera, 640 x 480 Mono8, fastest rate, ${seconds} s a run, median of $rounds"
echo
echo "| USB mode | arv-camera-test-0.8 frames/s | its CPU | window frames/s received | shown | window CPU | received / tool | window's Stop |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
TIMEFORMAT='%U %S %R'
# median: the middle of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for mode in sync async; do
    # The emulated link's pace varies from run to run: the tool and the window take turns.
    : >"$work/tool.rows"
    : >"$work/viewer.rows"
    for _ in $(seq "$rounds"); do
        # Aravis's tool: its per-second rate lines after the first (the stream starting),
        # and its CPU (user + system) over its whole run.
        { time arv-camera-test-0.8 -w 640 -h 480 --usb-mode="$mode" \
            --features "PixelFormat=Mono8" --duration="$seconds" >"$work/tool.log" 2>&1; } 2>"$work/tool.time"
        echo "$(awk '/ frames\/s / { if (n++) { s += $1; m++ } } END { if (m) printf "%.1f", s / m; else print 0 }' "$work/tool.log")" \
            "$(awk '{ printf "%.0f", 100 * ($1 + $2) / $3 }' "$work/tool.time")" >>"$work/tool.rows"

        # The window, on the emulated camera.
        viewer=$(env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$PWD/$build_dir/genicam" \
            TARNIX_GENICAM_INTERFACES=USB3Vision TARNIX_GENICAM_SENSOR=mono \
            TARNIX_GENICAM_USB_MODE="$mode" \
            "$build_dir/bench/genicam_bench" "$seconds" "${U3V_CAMERA_ID:-Emulated-EMU-U3V-0001-EMU0001}" traffic=0 \
            2>"$work/viewer.log" | grep '^viewer ' || true)
        if [ -z "$viewer" ]; then
            echo "The window's run failed ($mode):" >&2
            tail -n 20 "$work/viewer.log" >&2
            exit 1
        fi
        read -r _ received shown viewer_cpu _ _ _ _ stop_ms <<<"$viewer"
        echo "$received $shown $viewer_cpu $stop_ms" >>"$work/viewer.rows"
    done
    tool_fps=$(cut -d' ' -f1 "$work/tool.rows" | median)
    tool_cpu=$(cut -d' ' -f2 "$work/tool.rows" | median)
    received=$(cut -d' ' -f1 "$work/viewer.rows" | median)
    shown=$(cut -d' ' -f2 "$work/viewer.rows" | median)
    viewer_cpu=$(cut -d' ' -f3 "$work/viewer.rows" | median)
    stop_ms=$(cut -d' ' -f4 "$work/viewer.rows" | median)
    ratio=$(awk -v a="$received" -v b="$tool_fps" 'BEGIN { if (b > 0) printf "%.0f %%", 100 * a / b; else print "?" }')
    echo "| $mode | $tool_fps | $tool_cpu % | $received | $shown | $viewer_cpu % | $ratio | $stop_ms ms |"
done

# Traffic: a second camera, on a link of 20 MB/s.
exec 7>&-
wait
mkdir "$work/link20"
start_u3v_camera "$build_dir" "$work/link20" --size 320x240 --fps 1000 --link 20000000 --serial EMU-link20
echo
echo "## GenICam: Traffic on the emulated USB3 Vision camera, a 20 MB/s link, 320 x 240 Mono8, ${seconds} s a run, median of $rounds"
echo
echo "| USB mode | Traffic | DeviceLinkThroughputLimit | frames/s it allows | window frames/s received | window CPU |"
echo "|---|---:|---:|---:|---:|---:|"
for mode in sync async; do
    for traffic in 0 50 100; do
        : >"$work/traffic.rows"
        for _ in $(seq "$rounds"); do
            viewer=$(env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$PWD/$build_dir/genicam" \
                TARNIX_GENICAM_INTERFACES=USB3Vision TARNIX_GENICAM_SENSOR=mono \
                TARNIX_GENICAM_USB_MODE="$mode" \
                "$build_dir/bench/genicam_bench" "$seconds" Emulated-EMU-U3V-0001-EMU-link20 "traffic=$traffic" \
                2>"$work/viewer.log" | grep '^viewer ' || true)
            if [ -z "$viewer" ]; then
                echo "The window's run failed ($mode, traffic $traffic):" >&2
                tail -n 20 "$work/viewer.log" >&2
                exit 1
            fi
            read -r _ received _ viewer_cpu _ <<<"$viewer"
            echo "$received $viewer_cpu" >>"$work/traffic.rows"
        done
        limit=$(awk -v t="$traffic" 'BEGIN { printf "%.0f", 20000000 * (1 - t / 200) }')
        allows=$(awk -v l="$limit" 'BEGIN { printf "%.1f", l / (320 * 240) }')
        echo "| $mode | $traffic | $limit B/s | $allows | $(cut -d' ' -f1 "$work/traffic.rows" | median) | $(cut -d' ' -f2 "$work/traffic.rows" | median) % |"
    done
done
