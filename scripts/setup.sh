#!/usr/bin/env bash
# Installs the build packages that are missing (as root), or says which apt-get line is
# needed, then configures and builds into build/ (or $BUILD_DIR) with extra CMake args.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ pkg-config qtbase5-dev qt6-base-dev libbenchmark-dev libopencv-dev
          libaravis-dev aravis-tools libusb-1.0-0-dev iproute2 nftables xvfb xauth xdotool
          imagemagick)
# A caller that needs more (scripts/package.sh) names them in EXTRA_PACKAGES.
read -ra extra <<< "${EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
scripts/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
