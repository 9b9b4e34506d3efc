#!/usr/bin/env bash
# Runs BUILD_DIR/bench/badcameras (bad cameras at random on an emulated camera) as the tests
# of bad cameras run. USB3Vision (the default): the umockdev preload and only the USB3 Vision
# interface, so nothing goes on the network. GigEVision: each run in a network namespace of
# its own with only lo up (GigE Vision discovery broadcasts on every interface; root), so
# that each has port 3956 to itself. SEEDS runs side by side (each its own emulated camera),
# each with CAMERAS cameras; their reports follow one another. Exit status 1 if any found a
# fault.
#
#   bench/badcameras.sh BUILD_DIR [SEEDS, default 4] [CAMERAS per seed, default 75]
#                       [USB3Vision | GigEVision]
set -uo pipefail
build_dir=$(realpath "${1:?usage: $0 BUILD_DIR [SEEDS] [CAMERAS] [USB3Vision|GigEVision]}")
seeds=${2:-4}
cameras=${3:-75}
export TARNIX_GENICAM_INTERFACES=${4:-USB3Vision}
runner=()
case $TARNIX_GENICAM_INTERFACES in
    USB3Vision) export LD_PRELOAD=libumockdev-preload.so.0 ;;
    GigEVision) runner=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"') ;;
    *) echo "badcameras.sh: no transport \"$TARNIX_GENICAM_INTERFACES\" (USB3Vision, GigEVision)" >&2
       exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for seed in $(seq "$seeds"); do
    "${runner[@]}" "$build_dir/bench/badcameras" --seed "$seed" --cameras "$cameras" \
        >"$work/$seed.out" 2>"$work/$seed.err" &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    code=$?
    cat "$work/$((i + 1)).out"
    if [ $code -ne 0 ]; then
        status=1
        echo "seed $((i + 1)) exited with status $code; its last camera and words:"
        grep '^badcameras: camera' "$work/$((i + 1)).err" | tail -1
        tail -5 "$work/$((i + 1)).err"
    fi
done
exit $status
