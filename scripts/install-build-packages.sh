#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need that are missing (as root), or says
# which apt-get line is needed and fails. Extra package names as arguments (or in
# EXTRA_PACKAGES) are installed with them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ pkg-config qtbase5-dev qt6-base-dev libbenchmark-dev libopencv-dev
          libaravis-dev aravis-tools libusb-1.0-0-dev libumockdev-dev umockdev iproute2 nftables xvfb
          xauth xdotool imagemagick)
read -ra extra <<< "${EXTRA_PACKAGES:-}"
packages+=("${extra[@]}" "$@")
scripts/install-packages.sh "${packages[@]}"
