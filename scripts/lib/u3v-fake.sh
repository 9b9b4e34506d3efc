# Sourced (not run) by the scripts that use the emulated USB3 Vision camera of the tests
# (tests/cameras/u3v, on umockdev). Every program that talks to it runs with
# LD_PRELOAD=libumockdev-preload.so.0 and the UMOCKDEV_DIR this exports.

# start_u3v_camera BUILD_DIR WORK_DIR [ARGS...]: starts BUILD_DIR's fake-u3v-camera with
# ARGS, its files in WORK_DIR, and waits until it is plugged in; exports UMOCKDEV_DIR. Its
# command input is descriptor 7 of the caller: the camera leaves when that closes, so the
# caller starts other programs with 7>&- and closes it (exec 7>&-) before it waits for them.
start_u3v_camera() {
    local build=$1 work=$2
    shift 2
    mkfifo "$work/commands"
    LD_PRELOAD=libumockdev-preload.so.0 "$build/tests/cameras/u3v/fake-u3v-camera" "$@" \
        <"$work/commands" >"$work/camera.out" 2>"$work/camera.log" &
    exec 7>"$work/commands"
    for _ in $(seq 100); do
        grep -q '^UMOCKDEV_DIR=' "$work/camera.out" && break
        sleep 0.1
    done
    UMOCKDEV_DIR=$(sed -n 's/^UMOCKDEV_DIR=//p' "$work/camera.out")
    if [ -z "$UMOCKDEV_DIR" ]; then
        echo "The emulated USB3 Vision camera did not start:" >&2
        cat "$work/camera.log" >&2
        return 1
    fi
    export UMOCKDEV_DIR
}
