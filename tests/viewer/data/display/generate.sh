#!/usr/bin/env bash
# Remakes the PNG pictures in this folder: the literal display path's pictures under Qt 5,
# which the display tests hold Qt 6 builds to where Qt 6 scales that path differently.
# Builds the Qt 5 tree in build/ (or $BUILD_DIR) as scripts/build.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
build_dir=${BUILD_DIR:-build}
BUILD_DIR=$build_dir scripts/build.sh -DQT_MAJOR_VERSION=5
rm -f "$here"/*.png
# The tests write beside themselves, into the build's copy of this folder.
rm -f "$build_dir"/tests/viewer/data/display/*.png
for test in tst_display tst_display_identity; do
    MORAVEL_WRITE_REFERENCES=1 QT_QPA_PLATFORM=offscreen "$build_dir/tests/viewer/$test"
done
cp "$build_dir"/tests/viewer/data/display/*.png "$here"/
ls -l "$here"/*.png
