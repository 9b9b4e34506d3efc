#!/usr/bin/env bash
# Checks the built Debian package without installing it: unpacked into a temporary root, the
# viewer there loads the simulated camera library of that root (not one of the build tree),
# moravel-genicam starts it on the GenICam library of that root, and with that library gone
# moravel-genicam says so and fails instead of opening the simulator.
# Usage: tests/platforms/package/test_deb.sh PACKAGE.deb
# (MORAVEL_EMULATOR=... for another architecture's)
set -uo pipefail
deb=${1:?usage: $0 PACKAGE.deb}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || exit 1
arch=$(dpkg-deb -f "$deb" Architecture)
lib=$root/usr/lib/$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/moravel
# A package for another architecture runs under the emulator MORAVEL_EMULATOR names
# (build-arm64/qemu-run). moravel-genicam starts the viewer by its path, so the viewer's
# place holds a script that starts it under the emulator, beside it in the same folder.
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    if [ -z "${MORAVEL_EMULATOR:-}" ]; then
        echo "FAIL a package for $arch needs MORAVEL_EMULATOR (e.g. build-arm64/qemu-run)"
        exit 1
    fi
    mv "$root/usr/bin/moravel" "$root/usr/bin/moravel.$arch"
    printf '#!/bin/sh\nexec "%s" "$(dirname "$0")/moravel.%s" "$@"\n' \
        "$MORAVEL_EMULATOR" "$arch" >"$root/usr/bin/moravel"
    chmod +x "$root/usr/bin/moravel"
fi
unset LD_LIBRARY_PATH
# Opening the GenICam library must not broadcast a GigE Vision discovery.
export QT_QPA_PLATFORM=offscreen TARNIX_GENICAM_INTERFACES=Fake
passed=0
failed=0

check() { # check NAME COMMAND...
    if "${@:2}"; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1"
        failed=$((failed + 1))
    fi
}

# loads PROGRAM LIBRARY: PROGRAM, started, has the dynamic loader run LIBRARY as its
# libtarnix.so; the program is ended once that is known.
loads() {
    local log=$root/loader.log pid loaded=
    LD_DEBUG=libs "$1" 2>"$log" &
    pid=$!
    for _ in $(seq 100); do
        loaded=$(sed -n 's/.*calling init: \(.*\/libtarnix\.so\)$/\1/p' "$log" | head -n 1)
        [ -n "$loaded" ] || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$2" ] && return
    echo "  $1 loaded ${loaded:-no libtarnix.so}, not $2"
    return 1
}

# refuses_without_genicam: moravel-genicam with no GenICam library exits non-zero at once
# and names what is missing.
refuses_without_genicam() {
    local out status
    rm -f "$lib/genicam/libtarnix.so"
    out=$(timeout 10 "$root/usr/bin/moravel-genicam" 2>&1)
    status=$?
    [ $status -ne 0 ] && [ $status -ne 124 ] && [[ $out == *"no GenICam camera library"* ]] && return
    echo "  exit status $status, output: $out"
    return 1
}

# no_empty_search_path: no program or library of the package has an empty element in its
# RUNPATH, which the loader would read as the current folder.
no_empty_search_path() {
    local file paths bad=0
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
        paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]$/\2/p')
        if [[ $paths == :* || $paths == *: || $paths == *::* ]]; then
            echo "  ${file#"$root"}: $paths"
            bad=1
        fi
    done < <(find "$root" -type f -print0)
    return $bad
}

check "no empty element in a search path" no_empty_search_path
check "moravel loads the package's simulated camera library" \
    loads "$root/usr/bin/moravel" "$lib/libtarnix.so"
check "moravel-genicam loads the package's GenICam library" \
    loads "$root/usr/bin/moravel-genicam" "$lib/genicam/libtarnix.so"
check "moravel-genicam without the GenICam library fails and says so" refuses_without_genicam
echo "package: $passed passed, $failed failed"
[ $failed -eq 0 ]
