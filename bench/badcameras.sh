#!/usr/bin/env bash
# Runs BUILD_DIR/bench/badcameras (bad cameras at random on the emulated USB3 Vision camera)
# as the USB3 Vision tests run: the umockdev preload, only the USB3 Vision interface, so
# nothing goes on the network. SEEDS runs side by side (each its own emulated camera), each
# with CAMERAS cameras; their reports follow one another. Exit status 1 if any found a fault.
#
#   bench/badcameras.sh BUILD_DIR [SEEDS, default 4] [CAMERAS per seed, default 75]
set -uo pipefail
build_dir=$(realpath "${1:?usage: $0 BUILD_DIR [SEEDS] [CAMERAS]}")
seeds=${2:-4}
cameras=${3:-75}
export LD_PRELOAD=libumockdev-preload.so.0
export TARNIX_GENICAM_INTERFACES=USB3Vision
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for seed in $(seq "$seeds"); do
    "$build_dir/bench/badcameras" --seed "$seed" --cameras "$cameras" \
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
