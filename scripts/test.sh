#!/usr/bin/env bash
# Builds and runs the test suite on the offscreen platform in three builds:
#   build/       the normal build, every test;
#   build-asan/  AddressSanitizer with UndefinedBehaviorSanitizer and leak checking, every test;
#   build-tsan/  ThreadSanitizer, the tests that run the capture thread, plus a canary that
#                must fail there (it races on purpose) so that a silenced TSan is noticed.
# Runs all three even when one fails, prints the time each took, and exits non-zero if any
# failed. Extra arguments go to every ctest run (e.g. -R tst_random).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The tests ThreadSanitizer runs: the ones where the capture thread and the window meet.
tsan_tests=(tst_capture tst_display tst_random tst_tsan_canary)

asan_env=(
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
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
        timings+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
    else
        timings+=("$(printf '%-22s %5d s  FAILED' "$name" $((SECONDS - start)))")
        failed+=("$name")
    fi
}

run "normal: build" scripts/setup.sh
run "normal: tests" bash -c 'cd build && ctest --output-on-failure -j"$0" "$@"' "$jobs" "$@"

run "asan+ubsan: build" bash -c \
    'cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORAVEL_SANITIZE=address >/dev/null &&
     cmake --build build-asan -j"$0"' "$jobs"
run "asan+ubsan: tests" env "${asan_env[@]}" \
    bash -c 'cd build-asan && ctest --output-on-failure -j"$0" "$@"' "$jobs" "$@"

tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
run "tsan: build" bash -c \
    'cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORAVEL_SANITIZE=thread >/dev/null &&
     cmake --build build-tsan -j"$0" --target "$@"' "$jobs" "${tsan_tests[@]}"
run "tsan: tests" env "${tsan_env[@]}" \
    bash -c 'cd build-tsan && ctest --output-on-failure -j"$0" -R "$1" "${@:2}"' "$jobs" "$tsan_regex" "$@"

echo "=== timings ($jobs cores)"
printf '%s\n' "${timings[@]}"
echo "total                  $SECONDS s"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}"
    exit 1
fi
