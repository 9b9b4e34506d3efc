#!/usr/bin/env bash
# check-deb.sh PACKAGE.deb: the package's checkers, for either architecture: lintian (errors
# fail), its menu entries with desktop-file-validate and its AppStream metainfo with
# appstreamcli, which it installs when missing (as root).
set -euo pipefail
deb=${1:?usage: $0 PACKAGE.deb}
"$(dirname "$0")/../install-packages.sh" lintian desktop-file-utils appstream
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
status=0
echo "=== lintian"
# Errors fail (exit status 2), as does lintian's own failure (1); other tags are listed.
lintian --fail-on error --tag-display-limit 0 --info "$deb" || status=1
echo "=== desktop-file-validate"
desktop-file-validate "$root"/usr/share/applications/*.desktop || status=1
echo "=== appstreamcli validate-tree"
appstreamcli validate-tree --no-net "$root" || status=1
[ $status -eq 0 ] || { echo "The package did not pass its checks: $deb" >&2; exit 1; }
