#!/usr/bin/env bash
# Builds the Debian package: a Release build on Qt 5 in build-package/ (or $BUILD_DIR),
# installed under /usr, packed by CPack; then checks it with lintian (errors fail), its menu
# entries with desktop-file-validate and its AppStream metainfo with appstreamcli, and
# prints the package's path. Installs the Debian packages it needs (as root), as build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}

# dpkg-dev and file for CPack's dpkg-shlibdeps; check-deb.sh installs its checkers.
EXTRA_PACKAGES="dpkg-dev file" BUILD_DIR=$build_dir \
    scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQT_MAJOR_VERSION=5 -DBUILD_TESTING=OFF
rm -f "$build_dir"/moravel_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(echo "$build_dir"/moravel_*.deb)
if [ ! -f "$deb" ]; then
    echo "CPack made no $build_dir/moravel_*.deb" >&2
    exit 1
fi

scripts/lib/check-deb.sh "$deb"
echo "$PWD/$deb"
