# Sourced (not run) by the scripts that use Aravis's GigE Vision fake camera or the emulated
# one (tests/cameras/gige, fake-gige-camera). GigE Vision
# discovery broadcasts on every interface, so they run in a network namespace of their own
# whose only interface is loopback. Needs root.

# enter_loopback_namespace SCRIPT [ARGS...]: outside, runs SCRIPT again in a new network
# namespace (does not return); inside, brings lo up and stops unless lo is alone.
enter_loopback_namespace() {
    if [ -z "${MORAVEL_LOOPBACK_NAMESPACE:-}" ]; then
        export MORAVEL_LOOPBACK_NAMESPACE=1
        exec unshare -n "$@"
    fi
    ip link set lo up
    local interfaces
    interfaces=$(ip -o link show | awk -F': ' '{ print $2 }' | tr '\n' ' ')
    if [ "$interfaces" != "lo " ]; then
        echo "Not alone on loopback (interfaces: $interfaces); stopping." >&2
        exit 1
    fi
}

# start_fake_camera: starts the fake on 127.0.0.1 (its pid in fake_pid) and waits until its
# control port (GVCP, UDP 3956) is bound.
start_fake_camera() {
    arv-fake-gv-camera-0.8 -i 127.0.0.1 >/dev/null &
    fake_pid=$!
    for _ in $(seq 50); do
        grep -q ' 0100007F:0F74 ' /proc/net/udp && return 0
        sleep 0.1
    done
    echo "The GigE Vision fake camera did not start." >&2
    exit 1
}

# start_emulated_camera FAKE_GIGE_CAMERA [OPTIONS...]: starts the emulated GigE Vision camera
# (tests/cameras/gige, fake-gige-camera) with its commands on a pipe (its pid in
# emulated_pid, its output in $work/emulated.out) and waits until it says it is ready. $work
# must exist.
start_emulated_camera() {
    rm -f "$work/emulated.in"
    mkfifo "$work/emulated.in"
    "$@" <"$work/emulated.in" >"$work/emulated.out" &
    emulated_pid=$!
    exec 7>"$work/emulated.in"
    for _ in $(seq 50); do
        grep -q '^ready' "$work/emulated.out" && return 0
        sleep 0.1
    done
    echo "The emulated GigE Vision camera did not start." >&2
    exit 1
}

# stop_emulated_camera: quits it; its counters are then the last line of $work/emulated.out.
stop_emulated_camera() {
    echo quit >&7
    exec 7>&-
    wait "$emulated_pid" || true
    emulated_pid=
}
