# Sourced by the scripts that time their steps.

# step_line NAME START [NOTE]: one line of a script's closing table of times, for a step
# that began at $SECONDS = START.
step_line() {
    printf '%-22s %5d s%s' "$1" $((SECONDS - $2)) "${3:+  $3}"
}
