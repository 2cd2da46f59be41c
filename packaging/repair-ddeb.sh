#!/usr/bin/env bash
# Mends what CPack's Debian generator (CMake 3.25) leaves wrong in a -dbgsym package: md5sums
# that name the files by their build-time paths instead of their paths in the package, and no
# documentation folder. The folder becomes a link to that of the package whose symbols these
# are, which the -dbgsym package depends on.
#   packaging/repair-ddeb.sh PACKAGE.ddeb...
set -euo pipefail
for ddeb in "$@"; do
  work=$(mktemp -d)
  dpkg-deb -R "$ddeb" "$work/pkg"
  name=$(dpkg-deb -f "$ddeb" Package)
  (cd "$work/pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$work/pkg/DEBIAN/md5sums"
  chmod 0644 "$work/pkg/DEBIAN/md5sums"
  find "$work/pkg/usr/lib/debug" -type f -name '*.debug' -exec chmod 0644 {} +
  mkdir -p "$work/pkg/usr/share/doc"
  ln -sfn "${name%-dbgsym}" "$work/pkg/usr/share/doc/$name"
  dpkg-deb --root-owner-group -Zxz -b "$work/pkg" "$ddeb" >/dev/null
  rm -rf "$work"
done
