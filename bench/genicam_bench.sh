#!/usr/bin/env bash
# The GenICam row of scripts/bench.sh: Aravis's GigE Vision fake camera at 2048 x 2048
# Mono8, fastest rate, packet size 8192, streamed for SECONDS by arv-camera-test-0.8
# (Aravis's own acquisition tool) and then by the window (offscreen, display on) on the
# GenICam library. Frames per second and CPU of each, as a Markdown table. Then the lossy
# rows: 512 x 512 with stream or control packets dropped (below). All of it runs in
# a network namespace of its own with only loopback (GigE Vision discovery broadcasts on
# every interface); without root it says so and stops.
#
#   bench/genicam_bench.sh BUILD_DIR [SECONDS, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-10}
. scripts/lib/gige-fake.sh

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
read -r _ received shown viewer_cpu _ _ format packet _ <<<"$viewer"
ratio=$(awk -v a="$received" -v b="$tool_fps" 'BEGIN { if (b > 0) printf "%.0f %%", 100 * a / b; else print "?" }')

echo
echo "## GenICam: the GigE Vision fake camera, 2048 x 2048 $format, fastest rate, packet size $packet, ${seconds} s"
echo
echo "| camera | arv-camera-test-0.8 frames/s | its CPU | window frames/s received | shown | window CPU | received / tool |"
echo "|---|---:|---:|---:|---:|---:|---:|"
echo "| Aravis-Fake-GV01 (arv-fake-gv-camera-0.8) | $tool_fps | $tool_cpu % | $received | $shown | $viewer_cpu % | $ratio |"

# --- A lossy link: the fake at 512 x 512 Mono8, its top rate (1000 frames/s), packets of
# 8192 bytes, with nftables dropping stream packets (on output, before Aravis's packet
# socket sees them) or control packets (GVCP, port 3956, on input, each way) in this
# namespace. The fake serves no resends, so a lost packet is a lost frame. For each: Aravis's
# tool, then a caller looping on the library's frame call (bench/genicam_sdk_bench, after
# the viewer's connect sequence), both counted by Aravis's own stream statistics.
if [ ! -x "$build_dir/bench/genicam_sdk_bench" ] || ! command -v nft >/dev/null; then
  echo
  echo "Lossy rows skipped: $build_dir/bench/genicam_sdk_bench or nft (nftables) is missing."
  exit 0
fi

# set_loss CONTROL_PER_MILLE STREAM_PER_MILLE
set_loss() {
  nft delete table inet bench_loss 2>/dev/null || true
  local control="numgen random mod 1000 < $1" stream="numgen random mod 1000 < $2"
  nft -f - <<NFT
table inet bench_loss {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 3956 $control drop
    udp sport 3956 $control drop
  }
  chain output {
    type filter hook output priority 0; policy accept;
    udp dport 3956 accept
    udp sport 3956 accept
    meta l4proto udp counter
    meta l4proto udp $stream drop
  }
}
NFT
}

# The stream packets the fake sent since set_loss, as frames (35 packets a frame: leader,
# 33 of data, trailer): what both programs' counts are compared with.
frames_sent() {
  nft list chain inet bench_loss output |
    awk '/counter packets/ && !/drop/ { for (i = 1; i < NF; i++) if ($i == "packets") n = $(i + 1) }
         END { printf "%d", n / 35 }'
}

stop_fake_camera() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  fake_pid=
}

echo
echo "## GenICam on a lossy link: the GigE Vision fake camera, 512 x 512 Mono8, 1000 frames/s, packet size 8192, ${seconds} s"
echo
echo "| loss | tool: complete frames/s | complete / sent | underruns | library: complete frames/s | delivered/s | delivered / sent | delivered / complete | underruns | failed calls | longest call |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
stop_fake_camera
for row in "0 0 no loss" "0 1 0.1 % stream" "0 10 1 % stream" "0 50 5 % stream" "10 0 1 % control, each way"; do
  read -r control stream label <<<"$row"
  set_loss 0 0
  start_fake_camera
  set_loss "$control" "$stream"
  arv-camera-test-0.8 -n Aravis-Fake-GV01 -w 512 -h 512 -f 1000 -i 8192 \
    --features "PixelFormat=Mono8" --duration="$seconds" >"$work/tool.log" 2>&1 || true
  tool_fps=$(awk '/ frames\/s / { if (n++) { s += $1; m++ } } END { if (m) printf "%.1f", s / m; else print "?" }' "$work/tool.log")
  tool_underruns=$(awk '/^n_underruns/ { print $3 }' "$work/tool.log")
  tool_complete=$(awk '/^n_completed_buffers/ { print $3 }' "$work/tool.log")
  tool_sent=$(frames_sent)
  stop_fake_camera
  set_loss 0 0
  start_fake_camera
  set_loss "$control" "$stream"
  sdk=$(env TARNIX_GENICAM_INTERFACES=GigEVision TARNIX_GENICAM_SENSOR=mono \
    TARNIX_GENICAM_PACKET_SIZE=8192 TARNIX_GENICAM_FRAME_RATE=max \
    "$build_dir/bench/genicam_sdk_bench" "$seconds" 512 512 2>"$work/sdk.log" | grep '^sdk ' || true)
  sdk_sent=$(frames_sent)
  stop_fake_camera
  set_loss 0 0
  if [ -z "$sdk" ]; then
    echo "| $label | $tool_fps | | ${tool_underruns:-?} | failed: $(tail -n 1 "$work/sdk.log") | | | | | | |"
    continue
  fi
  read -r _ complete delivered own underruns _ failed_calls longest _ delivered_all _ <<<"$sdk"
  share() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f %%", 100 * a / b; else print "?" }'; }
  echo "| $label | $tool_fps | $(share "${tool_complete:-0}" "$tool_sent") | ${tool_underruns:-?} | $complete | $delivered | $(share "$delivered_all" "$sdk_sent") | $own % | $underruns | $failed_calls | $longest ms |"
done
nft delete table inet bench_loss 2>/dev/null || true

# --- The emulated GigE Vision camera (tests/cameras/gige, fake-gige-camera), which serves
# resends as real cameras do, its own seeded loss model dropping stream packets (resent ones
# too):
# Aravis's tool and the library's caller, one after the other on a fresh camera each, at
# 512 x 512 Mono8 and 1000 frames/s and at 2048 x 2048 Mono8 and 25 frames/s (about what
# one gigabit carries), packets of 8192 bytes. Each counts the frames the camera sent in
# its run (the camera's own count, leader to trailer) and how many of them arrived
# complete: the tool's completed buffers, the library's frames delivered to its caller.
emulated="$build_dir/tests/cameras/gige/fake-gige-camera"
if [ ! -x "$emulated" ]; then
  echo
  echo "Emulated-camera rows skipped: $emulated was not built."
  exit 0
fi
emulated_id=Emulated-GigE-Emu-EMU0001
sent_frames() { tail -n 1 "$work/emulated.out" | sed -n 's/.*frames_sent=\([0-9]*\).*/\1/p'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f %%", 100 * a / b; else print "?" }'; }
echo
echo "## GenICam on the emulated GigE Vision camera (resends served), Mono8, packet size 8192, ${seconds} s a run"
echo
echo "| size, rate | loss | tool: sent | complete | complete / sent | resent packets | library: sent | delivered | delivered / sent | library: complete / sent |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for geometry in "512 1000" "2048 25"; do
  read -r size rate <<<"$geometry"
  # The last row loses its packets in nftables rather than in the camera: the check that the
  # camera's loss model loses what a lossy link does.
  for row in "0 0 0 none" "0.01 0 0 1 %" "0.05 0 0 5 %" "0 0.001 0 bursts of 10 (1 %)" \
             "0 0 10 1 % (nftables)"; do
    read -r loss bursts nft_per_mille label <<<"$row"
    if [ "$nft_per_mille" != 0 ]; then
      set_loss 0 "$nft_per_mille"
    else
      nft delete table inet bench_loss 2>/dev/null || true
    fi
    camera_args=(--mono --size "${size}x${size}" --fps "$rate" --loss "$loss" --bursts "$bursts" --burst-length 10)
    start_emulated_camera "$emulated" "${camera_args[@]}"
    arv-camera-test-0.8 -n "$emulated_id" -i 8192 --duration="$seconds" >"$work/tool.log" 2>&1 || true
    stop_emulated_camera
    tool_sent=$(sent_frames)
    tool_complete=$(awk '/^n_completed_buffers/ { print $3 }' "$work/tool.log")
    tool_resent=$(awk '/^n_resent_packets/ { print $3 }' "$work/tool.log")
    start_emulated_camera "$emulated" "${camera_args[@]}"
    sdk=$(env TARNIX_GENICAM_INTERFACES=GigEVision TARNIX_GENICAM_SENSOR=mono \
      TARNIX_GENICAM_PACKET_SIZE=8192 \
      "$build_dir/bench/genicam_sdk_bench" "$seconds" "$size" "$size" "$emulated_id" 2>"$work/sdk.log" | grep '^sdk ' || true)
    stop_emulated_camera
    sdk_sent=$(sent_frames)
    if [ -z "$sdk" ]; then
      echo "| $size x $size, $rate/s | $label | $tool_sent | ${tool_complete:-?} | $(share "${tool_complete:-0}" "$tool_sent") | ${tool_resent:-?} | failed: $(tail -n 1 "$work/sdk.log") | | | |"
      continue
    fi
    read -r _ _ _ _ _ _ _ _ _ delivered_all completed_all <<<"$sdk"
    echo "| $size x $size, $rate/s | $label | $tool_sent | ${tool_complete:-?} | $(share "${tool_complete:-0}" "$tool_sent") | ${tool_resent:-?} | $sdk_sent | $delivered_all | $(share "$delivered_all" "$sdk_sent") | $(share "$completed_all" "$sdk_sent") |"
  done
done
nft delete table inet bench_loss 2>/dev/null || true
