#!/bin/sh
# Builds the Debian packages from the source archive with Debian's own
# tools: for the build machine (amd64) and, cross-built, for arm64.
#   dist/debs.sh tavrin-VERSION.tar.xz OUT_DIR JOBS
# The packages land in OUT_DIR; dpkg-buildpackage's other files stay in
# OUT_DIR/debian-build/.
set -eu
archive=$1 out=$2 jobs=$3
version=$(basename "$archive" .tar.xz | sed 's/^tavrin-//')
work=$out/debian-build
rm -rf "$work"
mkdir -p "$work"
tar -xf "$archive" -C "$work"
tree=$work/tavrin-$version
packaged=$(cd "$tree" && dpkg-parsechangelog -S Version)
[ "${packaged%-*}" = "$version" ] ||
  { echo "debian/changelog is at $packaged, the project at $version: add a changelog entry" >&2; exit 1; }
export DEB_BUILD_OPTIONS="parallel=$jobs"
(cd "$tree" && dpkg-buildpackage -b -us -uc)
(cd "$tree" && DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS nocheck" dpkg-buildpackage -b -us -uc -aarm64 -Pcross,nocheck)
for arch in amd64 arm64; do
  mv "$work/tavrin-lv2_${packaged}_$arch.deb" "$out/"
  echo "$out/tavrin-lv2_${packaged}_$arch.deb"
done
