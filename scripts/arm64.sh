#!/usr/bin/env bash
# The 64-bit ARM Linux build, made on Debian amd64 with Debian's own arm64 packages:
#   1. adds the arm64 architecture and installs the cross compiler, Qt 5 and Aravis for
#      arm64 and qemu-user-static (as root);
#   2. cross-builds the viewer, both camera libraries and the tests into build-arm64/
#      (toolchain file cmake/aarch64-linux-gnu.cmake);
#   3. makes build-arm64/moravel_<version>_arm64.deb and checks it as scripts/package.sh
#      checks the amd64 one, and that it holds the same files;
#   4. checks that apt would install it here, runs tests/platforms/package/test_deb.sh on
#      it under emulation, and drives its viewer on Xvfb: Scan Camera, Connect, Capture, a
#      moving picture;
#   5. runs the tests under qemu-user, each in a PID namespace of its own
#      (build-arm64/qemu-run, from tests/platforms/arm64/qemu-run.sh.in).
# Prints each step's time. Extra arguments go to ctest (e.g. -R tst_sim). Exits non-zero
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/ctest.sh
source scripts/lib/steps.sh
jobs=$(nproc)
build=$root/build-arm64

# --- 1. Packages ---------------------------------------------------------------------------
packages() {
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        if [ "$(id -u)" != 0 ]; then
            echo "The arm64 architecture is not added. Run: sudo dpkg --add-architecture arm64"
            return 1
        fi
        dpkg --add-architecture arm64
    fi
    # The host's Qt tools (moc, uic) serve the arm64 build; aravis-tools for the GigE Vision
    # fake camera, which runs natively beside the emulated tests.
    scripts/install-packages.sh cmake pkg-config qtbase5-dev g++-aarch64-linux-gnu \
        qtbase5-dev:arm64 libaravis-dev:arm64 libusb-1.0-0-dev:arm64 qemu-user-static \
        aravis-tools iproute2 dpkg-dev file \
        xvfb xauth xdotool imagemagick
}

# --- 2. Build --------------------------------------------------------------------------------
# Installed under /usr like the amd64 package; GNUInstallDirs leaves out the multiarch folder
# when cross-compiling, so it is named here.
cross_build() {
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQT_MAJOR_VERSION=5 -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu >/dev/null &&
        cmake --build "$build" -j"$jobs"
}

# --- 5. Tests --------------------------------------------------------------------------------
# Left out under emulation, each with its reason.
excluded_labels=(u3v)
excluded_reasons=(
    "u3v: the USB3 Vision tests preload the build machine's libumockdev-preload, which an arm64 program cannot load; under qemu they would need an arm64 umockdev"
)
emulated_tests() {
    local i
    for i in "${!excluded_labels[@]}"; do
        echo "arm64: left out, label ${excluded_reasons[$i]}"
    done
    echo "arm64: left out, the tests on the emulated GigE Vision camera (tests/cameras/gige; not registered when cross-compiling): it streams 2048 x 2048 frames at rates qemu-user cannot follow"
    local exclude
    exclude=$(IFS='|'; echo "${excluded_labels[*]}")
    QT_QPA_PLATFORM=offscreen checked_ctest "$build" -j"$jobs" -LE "^($exclude)\$" "$@"
}

# --- 3. Package --------------------------------------------------------------------------------
# The files of a package, its multiarch folder written as MULTIARCH.
package_files() {
    dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|/[a-z0-9_]*-linux-gnu/|/MULTIARCH/|' | LC_ALL=C sort
}

package() {
    rm -f "$build"/moravel_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(echo "$build"/moravel_*_arm64.deb)
    [ -f "$deb" ] || { echo "CPack made no $build/moravel_*_arm64.deb"; return 1; }
    scripts/lib/check-deb.sh "$deb"
    echo "Depends: $(dpkg-deb -f "$deb" Depends)"
    local amd64
    amd64=$(ls "$root"/build-package/moravel_*_amd64.deb 2>/dev/null | head -n 1)
    if [ -z "$amd64" ]; then
        echo "No amd64 package in build-package/ to compare with (scripts/package.sh makes it)"
    elif ! diff <(package_files "$amd64") <(package_files "$deb"); then
        echo "The arm64 package's files differ from the amd64 one's (above)"
        return 1
    else
        echo "Same files as $(basename "$amd64")"
    fi
}

# --- 4. The package at work --------------------------------------------------------------------
# apt resolves its Depends against this machine's arm64 packages without installing it.
package_installs() {
    local out
    out=$(apt-get -s -o Debug::NoLocking=1 install "$deb" 2>&1) || { echo "$out"; return 1; }
    grep -q '^Inst moravel ' <<<"$out" || grep -q '^Inst moravel:arm64 ' <<<"$out" ||
        { echo "$out"; echo "apt would not install moravel:arm64"; return 1; }
    echo "apt would install $(basename "$deb") with its Depends"
}

package_tests() {
    MORAVEL_EMULATOR=$build/qemu-run tests/platforms/package/test_deb.sh "$deb"
}

# The unpacked package's viewer under qemu on Xvfb (the X platform, not offscreen).
package_streams() (
    . scripts/lib/viewer-session.sh
    start_xvfb
    local unpacked=$session_dir/root
    dpkg-deb -x "$deb" "$unpacked"
    unset LD_LIBRARY_PATH
    QT_QPA_PLATFORM=xcb drive_viewer "$build/live-view.png" "$build/qemu-run" "$unpacked/usr/bin/moravel"
    [ "$viewer_title" = "TARNIX Qt Demo | COLOR-0001" ] ||
        { echo "connected to \"$viewer_title\", not COLOR-0001"; return 1; }
)

timings=()
# timed NAME COMMAND...: runs a step and keeps its time; a failing step ends the script.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@" || { printf '%s\n' "${timings[@]}"; echo "arm64: $name failed"; exit 1; }
    timings+=("$(step_line "arm64: $name" "$start")")
}

timed packages packages
timed build cross_build
timed package package
timed "package installs" package_installs
timed "package tests" package_tests
timed "package streams" package_streams
timed tests emulated_tests "$@"
printf '%s\n' "${timings[@]}"
echo "arm64 package: $deb"
