#!/usr/bin/env bash
# Builds the Release build (installing missing packages as scripts/build.sh does), then runs
# the benchmark: the display path against the literal one and OpenCV, the capture pump's
# ingest rate, the window end to end on the simulated camera, and the window on the GenICam
# library against Aravis's GigE Vision fake camera, also with packets lost, and on the
# emulated USB3 Vision camera. Prints Markdown tables.
# QT_MAJOR_VERSION=6 benchmarks the Qt 6 build (in build-qt6/) instead of the Qt 5 one.
# Extra arguments go to the benchmark, e.g. --seconds=3 --benchmark_filter=4096.
set -euo pipefail
cd "$(dirname "$0")/.."
qt=${QT_MAJOR_VERSION:-5}
if [ "$qt" = 5 ]; then default_dir=build; else default_dir=build-qt$qt; fi
build_dir=${BUILD_DIR:-$default_dir}
BUILD_DIR=$build_dir scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DQT_MAJOR_VERSION="$qt"
if [ ! -x "$build_dir/bench/moravel_bench" ]; then
    echo "No benchmark was built: Google Benchmark (libbenchmark-dev) is missing." >&2
    exit 1
fi
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, $(c++ --version | head -1)"
env QT_QPA_PLATFORM=offscreen "$build_dir/bench/moravel_bench" "$@"
# The GenICam library against Aravis's GigE Vision fake camera, beside Aravis's own tool,
# then on a lossy link (in a network namespace of its own; skipped without root or without
# Aravis; the lossy rows without nftables).
bench/genicam_bench.sh "$build_dir"
# The same on the emulated USB3 Vision camera of the tests, in both USB stream modes.
bench/u3v_bench.sh "$build_dir"
