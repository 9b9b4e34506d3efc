#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with extra CMake arguments, after
# installing the packages that are missing (scripts/install-build-packages.sh; a caller
# that needs more names them in EXTRA_PACKAGES).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-build-packages.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
