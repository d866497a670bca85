#!/bin/sh
# Builds the Debian packages from the source archive with Debian's own
# tools, for each architecture named: the build machine's natively, any
# other cross-built (arm64 on amd64).
#   dist/debs.sh tavrin-VERSION.tar.xz OUT_DIR JOBS ARCH...
# The packages land in OUT_DIR; dpkg-buildpackage's other files stay in
# OUT_DIR/debian-build/.
set -eu
archive=$1 out=$2 jobs=$3
shift 3
native=$(dpkg --print-architecture)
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
for arch in "$@"; do
  if [ "$arch" = "$native" ]; then
    (cd "$tree" && dpkg-buildpackage -b -us -uc)
  else
    (cd "$tree" && DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS nocheck" dpkg-buildpackage -b -us -uc -a"$arch" -Pcross,nocheck)
  fi
  mv "$work/tavrin-lv2_${packaged}_$arch.deb" "$out/"
  echo "$out/tavrin-lv2_${packaged}_$arch.deb"
done
