#!/usr/bin/env bash
# The 64-bit Windows build, made on Debian: cross-compiled with MinGW-w64 and tested under Wine.
#   1. installs the Debian packages it needs (as root);
#   2. builds Qt 5's qtbase for Windows from Debian's own source package, once, into a cache
#      outside the tree keyed by the Qt version and the configure options, and reuses it;
#   3. cross-builds the viewer, the simulated tarnix.dll and the tests into build-windows/;
#   4. writes build-windows/moravel-windows-x64.zip and the installer
#      build-windows/moravel-<version>-win64.exe, and checks a build on a vendor's library;
#   5. runs the tests under Wine in a Wine prefix of its own, the packages' among them.
# Extra arguments go to ctest (e.g. -R tst_sim). Exits non-zero when a step or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/ctest.sh
source scripts/lib/steps.sh
jobs=$(nproc)
build=$root/build-windows
cache=${XDG_CACHE_HOME:-$HOME/.cache}/moravel

# --- 1. Packages ---------------------------------------------------------------------------
packages=(cmake g++-mingw-w64-x86-64-posix wine wine64 fonts-wine nsis dpkg-dev xz-utils unzip
          binutils xvfb xauth xdotool imagemagick)
scripts/install-packages.sh "${packages[@]}"

timings=()
# timed NAME COMMAND...: runs a step in this shell (qt_build sets qt_prefix) and keeps its
# time; a failing step ends the script.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@" || { echo "windows: $name failed"; exit 1; }
    timings+=("$(step_line "windows: $name" "$start")")
}

# --- 2. Qt for Windows ---------------------------------------------------------------------
# Only what the program and its tests use. The tablet headers the windows platform plugin
# wants are not in Debian's tarball; the offscreen plugin (the tests') needs FreeType.
qt_options=(-opensource -confirm-license -release -shared
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -nomake examples -nomake tests
    -no-opengl -no-angle -no-direct2d -no-dbus -no-icu -no-openssl -no-fontconfig
    -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype -no-libjpeg -no-gif -no-ico
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printer
    -no-feature-vulkan -no-feature-tabletevent -no-feature-concurrent)

# A private apt configuration: its own sources and lists, so the machine's apt state is
# untouched. Its deb-src entries name the archives and suites of the machine's own sources.
apt_dir=$cache/apt
# apt_private apt-get|apt-cache ARGS...
apt_private() {
    "$1" -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=- \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User=root "${@:2}"
}
# Prints one "deb-src URI SUITE COMPONENTS" line per archive and suite of the machine's
# binary sources, one-line and deb822 alike.
machine_deb_src() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}/deb-src \1/p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && enabled != "no")
                     for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
                         printf "deb-src %s%s %s %s\n", key == "" ? "" : "[signed-by=" key "] ",
                                u[i], s[j], comps
                 types = ""; nu = ns = 0; comps = ""; key = ""; enabled = ""
             }
             /^[[:space:]]*#/ { next }
             /^[[:space:]]*$/ { flush(); next }
             { k = tolower($1); sub(/:$/, "", k); $1 = "" ; sub(/^ /, "") }
             k == "types" { types = $0 }
             k == "uris" { nu = split($0, u, " ") }
             k == "suites" { ns = split($0, s, " ") }
             k == "components" { comps = $0 }
             k == "signed-by" { key = $0 }
             k == "enabled" { enabled = tolower($0) }
             END { flush() }' "$f"
    done
}

qt_build() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    machine_deb_src >"$apt_dir/sources.list"
    if ! grep -q . "$apt_dir/sources.list"; then
        echo "No Debian package sources found in /etc/apt to fetch Qt's source from" >&2
        return 1
    fi
    apt_private apt-get update -qq || echo "Could not update the source index; using the last one" >&2
    # The newest version the sources offer, and its upstream part (5.15.8 of 5.15.8+dfsg-11).
    local full version
    full=$(apt_private apt-cache showsrc qtbase-opensource-src 2>/dev/null |
        sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [ -n "$full" ] || { echo "qtbase-opensource-src not found in the sources" >&2; return 1; }
    version=${full#*:}
    version=${version%%[+~-]*}
    local key
    key=$(printf '%s\n' "${qt_options[@]}" | sha256sum | cut -c1-12)
    qt_prefix=$cache/qt-$version-mingw64-$key
    [ -f "$qt_prefix/.complete" ] && return 0

    echo "Building Qt $version for Windows into $qt_prefix (once)"
    # Qt's build calls the unsuffixed compiler, which must be the one the program uses.
    if ! x86_64-w64-mingw32-g++ -v 2>&1 | grep -q 'Thread model: posix'; then
        echo "x86_64-w64-mingw32-g++ is not the posix-threads compiler; run:" >&2
        echo "  update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix" >&2
        return 1
    fi
    local work=$cache/qt-build-$version-$key
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work/src"
    (cd "$work/src" && apt_private apt-get source --download-only -qq "qtbase-opensource-src=$full")
    # The orig tarball as it is: Debian's patches are for its Linux build.
    tar -xf "$work"/src/qtbase-opensource-src_*.orig.tar.* -C "$work/src"
    local source
    source=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n 1)
    mkdir -p "$work/build"
    (cd "$work/build" && "$source/configure" -prefix "$qt_prefix" "${qt_options[@]}" >configure.log 2>&1) ||
        { tail -n 40 "$work/build/configure.log" >&2; return 1; }
    make -C "$work/build" -j"$jobs" >"$work/build/make.log" 2>&1 ||
        { grep -m 20 -B 5 'Error\|error:' "$work/build/make.log" >&2; return 1; }
    make -C "$work/build" install >/dev/null
    touch "$qt_prefix/.complete"
    rm -rf "$work"
}

# --- 3.-5. Build, packages, tests ------------------------------------------------------------
. scripts/lib/viewer-session.sh # new_wine_prefix

# cross_configure DIR ARGS...: a Release build for Windows in DIR on the Qt built above.
cross_configure() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DMORAVEL_WINDOWS_QT="$qt_prefix" "${@:2}" >/dev/null
}

cross_build() {
    cross_configure "$build" && cmake --build "$build" -j"$jobs"
}

packages() {
    (cd "$build" && cpack -B "$build/packages" >/dev/null) &&
        cp "$build/packages/moravel-windows-x64.zip" "$build/packages"/moravel-*-win64.exe "$build/" &&
        rm -rf "$build/packages"
}

# The viewer built against a vendor's library, given as an import library with its DLL beside
# it or as the DLL itself: the swap build of the simulated library stands in for it.
vendor_library() {
    local vendor=$build/vendor-sdk
    rm -rf "$vendor" && mkdir -p "$vendor" &&
        cp "$build/swap/tarnix.dll" "$vendor/" && cp "$build/swap/libtarnix.dll.a" "$vendor/tarnix.lib" ||
        return 1
    local library
    for library in "$vendor/tarnix.lib" "$vendor/tarnix.dll"; do
        cross_configure "$build/vendor-build" -DTARNIX_SDK_LIBRARY="$library" &&
            cmake --build "$build/vendor-build" -j"$jobs" --target moravel >/dev/null || return 1
        [[ $(x86_64-w64-mingw32-objdump -p "$build/vendor-build/bin/moravel.exe") == *"DLL Name: tarnix.dll"* ]] ||
            { echo "moravel.exe built with $library does not import tarnix.dll"; return 1; }
        cmp -s "$vendor/tarnix.dll" "$build/vendor-build/bin/tarnix.dll" ||
            { echo "the vendor's tarnix.dll is not beside moravel.exe"; return 1; }
        echo "linked with $(basename "$library"): moravel.exe imports tarnix.dll, the vendor's DLL beside it"
    done
}

wine_tests() {
    # The tests' own prefix, made once; each package test makes fresh ones.
    [ -d "$build/wineprefix/drive_c/windows/Fonts" ] || new_wine_prefix "$build/wineprefix"
    export WINEPREFIX=$build/wineprefix
    checked_ctest "$build" -j"$jobs" "$@"
}

timed Qt qt_build
echo "Qt for Windows: $qt_prefix"
timed build cross_build
timed packages packages
timed "vendor library" vendor_library
timed tests wine_tests "$@"
printf '%s\n' "${timings[@]}"
echo "Windows packages: $build/moravel-windows-x64.zip $(ls "$build"/moravel-*-win64.exe)"
