#!/usr/bin/env bash
# Runs build/bench/genicam_soak as it must run: in a network namespace of its own with only
# lo up (GigE Vision discovery broadcasts on every interface), with the umockdev
# preload for the emulated USB3 Vision camera, and the GenICam library swapped in for the
# simulated one the window links. Needs root.
#
#   bench/genicam_soak.sh BUILD_DIR [genicam_soak's arguments: minutes, --warmup, ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:?usage: $0 BUILD_DIR [MINUTES] [OPTIONS]}")
. scripts/lib/gige-fake.sh
enter_loopback_namespace "$PWD/bench/genicam_soak.sh" "$@"
shift
export QT_QPA_PLATFORM=offscreen
export TARNIX_GENICAM_INTERFACES=GigEVision,USB3Vision
export LD_PRELOAD=libumockdev-preload.so.0
export LD_LIBRARY_PATH="$build_dir/genicam"
exec "$build_dir/bench/genicam_soak" "$@"
