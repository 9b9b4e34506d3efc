# Sourced (not run) by the scripts that use Aravis's GigE Vision fake camera. GigE Vision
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
