#!/usr/bin/env bash
# Builds the viewer and opens it on the simulated cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the viewer under xvfb-run (invisible; see scripts/screenshot.sh)."
  exec xvfb-run -a build/moravel "$@"
fi
exec build/moravel "$@"
