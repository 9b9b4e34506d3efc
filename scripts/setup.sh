#!/usr/bin/env bash
# Installs the build packages that are missing (as root), or says which apt-get line is
# needed, then configures and builds into build/ (or $BUILD_DIR) with extra CMake args.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ pkg-config qtbase5-dev qt6-base-dev libbenchmark-dev libopencv-dev
          libaravis-dev aravis-tools libusb-1.0-0-dev iproute2 xvfb xauth xdotool imagemagick)
# A caller that needs more (scripts/package.sh) names them in EXTRA_PACKAGES.
read -ra extra <<< "${EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
