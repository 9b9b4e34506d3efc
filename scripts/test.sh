#!/usr/bin/env bash
# Builds and runs the test suite on the offscreen platform in six builds, and the package:
#   build/       the normal build on Qt 5, every test;
#   build-qt6/   the normal build on Qt 6, every test but the GenICam library's own (label
#                library), which have no Qt code;
#   build-asan/  Qt 5, AddressSanitizer with UndefinedBehaviorSanitizer and leak checking,
#                every test;
#   build-tsan/  Qt 5, ThreadSanitizer, the tests labelled tsan in tests/viewer/CMakeLists.txt
#                (the ones that run the capture thread, and a canary that must fail there);
#   build-package/  the Debian package with its checkers (scripts/package.sh), then
#                tests/platforms/package/test_deb.sh on it, which installs nothing, and
#                tests/platforms/package/install_deb.sh, which installs it with apt-get,
#                clicks the installed viewer through Scan, Connect and Capture under Xvfb and
#                removes it;
#   build-windows/  64-bit Windows, cross-built with MinGW-w64 (scripts/windows.sh): every
#                test under Wine, and the zip and the installer driven under Wine on Xvfb;
#   build-arm64/  64-bit ARM Linux, cross-built with Debian's arm64 packages (scripts/arm64.sh):
#                every test under qemu-user but the USB3 Vision emulator's, and the arm64
#                package's checks.
# Runs every step even when one fails, prints the time each step took and the tests passed,
# failed and skipped in the six test builds, and exits non-zero if anything failed. A test
# that did not run, or skipped a test function, fails its step with its reason printed
# (scripts/lib/ctest.sh), and so does a build that left a set of tests out (configured with
# MORAVEL_ALL_TESTS). Extra arguments go to every ctest run (e.g. -R tst_random).
set -uo pipefail
cd "$(dirname "$0")/.." || exit
root=$PWD
source scripts/lib/ctest.sh
source scripts/lib/steps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# On a real X display too (QT_QPA_PLATFORM=xcb): no GLX, whose leak no suppression can name
# (tests/sanitizers/lsan.supp).
asan_env=(
    # verify_asan_link_order=0: the USB3 Vision tests preload umockdev ahead of ASan's runtime.
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:verify_asan_link_order=0"
    "LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "QT_XCB_GL_INTEGRATION=none"
)
# halt_on_error with its own exit code: a race fails the test that shows it.
tsan_env=(
    "TSAN_OPTIONS=suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1"
)

failed=()
timings=()

# run NAME COMMAND...: runs a step, keeps its time and whether it failed.
run() {
    local name=$1
    shift
    local start=$SECONDS
    echo "=== $name"
    if "$@"; then
        timings+=("$(step_line "$name" "$start")")
    else
        timings+=("$(step_line "$name" "$start" FAILED)")
        failed+=("$name")
    fi
}

# ctest_in DIR ARGS...: ctest in DIR; its results are kept there for the totals.
ctest_in() {
    checked_ctest "$1" -j"$jobs" "${@:2}"
}

# configure DIR SANITIZER QT
configure() {
    cmake -S . -B "$1" "-DMORAVEL_SANITIZE=$2" "-DQT_MAJOR_VERSION=$3" -DMORAVEL_ALL_TESTS=ON \
        >/dev/null
}

# The packages every build needs, then the normal build, configured like the others so that
# a sanitizer left in build/'s cache does not survive.
normal_build() {
    scripts/install-build-packages.sh && configure build "" 5 && cmake --build build -j"$jobs"
}

qt6_build() {
    configure build-qt6 "" 6 && cmake --build build-qt6 -j"$jobs"
}

# The GenICam library has no Qt code: its own tests, those without the window (label
# library), would run the same code again under Qt 6's Qt Test.
qt6_tests() {
    echo "qt6: left out, label library: the GenICam library's own tests, which have no Qt code but Qt Test's; they run in the Qt 5 and AddressSanitizer builds"
    ctest_in build-qt6 -LE '^library$' "$@"
}

asan_build() {
    configure build-asan address 5 && cmake --build build-asan -j"$jobs"
}

asan_tests() (
    export "${asan_env[@]}"
    ctest_in build-asan "$@"
)

tsan_build() {
    configure build-tsan thread 5 && cmake --build build-tsan -j"$jobs" --target tsan_tests
}

tsan_tests() (
    export "${tsan_env[@]}"
    ctest_in build-tsan -L tsan "$@"
)

# Builds Qt for Windows once (cached outside the tree), then the program, packages and tests.
windows() {
    scripts/windows.sh "$@"
}

# The arm64 cross build: program, tests under qemu-user and package.
arm64() {
    scripts/arm64.sh "$@"
}

# No results of an earlier run count in this one's totals.
test_builds=(build build-qt6 build-asan build-tsan build-windows build-arm64)
for dir in "${test_builds[@]}"; do rm -f "$dir/ctest-results.xml"; done

run "normal: build" normal_build
run "normal: tests" ctest_in build "$@"
run "qt6: build" qt6_build
run "qt6: tests" qt6_tests "$@"
run "asan+ubsan: build" asan_build
run "asan+ubsan: tests" asan_tests "$@"
run "tsan: build" tsan_build
run "tsan: tests" tsan_tests "$@"
run "package: build" scripts/package.sh
run "package: tests" tests/platforms/package/test_deb.sh build-package/moravel_*.deb
run "package: install" tests/platforms/package/install_deb.sh build-package/moravel_*.deb
run "windows: all" windows "$@"
run "arm64: all" arm64 "$@"

echo "=== timings ($jobs cores)"
printf '%s\n' "${timings[@]}"
echo "total                  $SECONDS s"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed steps: ${failed[*]}"
fi
results=()
for dir in "${test_builds[@]}"; do
    [ -f "$dir/ctest-results.xml" ] && results+=("$dir/ctest-results.xml")
done
if [ ${#results[@]} -gt 0 ]; then
    echo "tests: $(ctest_totals "${results[@]}")"
else
    echo "tests: no build ran its tests"
fi
[ ${#failed[@]} -eq 0 ]
