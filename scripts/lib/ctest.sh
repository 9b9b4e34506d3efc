# Sourced by the scripts that run ctest. A test that did not run is not a pass: ctest's own
# skips (a SKIP_RETURN_CODE) and Qt Test's QSKIP, which ctest counts as passed, both fail
# here, each printed with its reason.

# checked_ctest DIR ARGS...: ctest in DIR with ARGS; the results go to DIR/ctest-results.xml.
# Fails if a test failed, did not run or skipped anything.
checked_ctest() {
    local dir=$1 results
    shift
    results=$(cd "$dir" && pwd)/ctest-results.xml
    rm -f "$results"
    # The whole output of passed tests too, where Qt Test says what it skipped.
    (cd "$dir" && ctest --output-on-failure --output-junit "$results" \
        --test-output-size-passed 10000000 "$@")
    local status=$?
    [ -f "$results" ] || { echo "ctest in $dir wrote no results"; return 1; }
    ctest_skips "$results" || status=1
    return $status
}

# ctest_skips RESULTS: prints each test of a ctest JUnit file that did not run or that
# skipped a test function, with the reason; fails if there is one.
ctest_skips() {
    awk '
        /<testcase / {
            match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
            notrun = ($0 ~ /status="notrun"/)
        }
        notrun && /<skipped message=/ { print "skipped: " name " (did not run)"; n++ }
        # What a test that did not run printed says why.
        notrun && /<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
        out && /<\/system-out>/ { out = 0; sub(/<\/system-out>.*/, ""); if ($0 != "") print "  " $0; next }
        out && !/SKIP   : / { if ($0 != "") print "  " $0; next }
        # Qt Test: "SKIP   : TestClass::function() reason", on a line of its own.
        /SKIP   : / { line = $0; sub(/.*SKIP   : /, "", line); sub(/\r$/, "", line)
                      print "skipped: " name ": " line; if (!notrun) n++ }
        END { exit n > 0 }
    ' "$1"
}

# ctest_totals RESULTS...: "P passed, F failed, S skipped" over ctest JUnit files.
ctest_totals() {
    awk '
        /<testsuite / { in_suite = 1 }
        in_suite && /^[ \t]*tests="/ { gsub(/[^0-9]/, ""); t += $0 }
        in_suite && /^[ \t]*failures="/ { gsub(/[^0-9]/, ""); f += $0 }
        in_suite && /^[ \t]*skipped="/ { gsub(/[^0-9]/, ""); s += $0 }
        />/ { in_suite = 0 }
        /SKIP   : / { q++ }
        END { printf "%d passed, %d failed, %d skipped (%d Qt Test functions skipped)\n", t - f - s, f, s, q }
    ' "$@"
}
