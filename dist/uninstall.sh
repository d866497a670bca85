#!/bin/sh
# Removes what `cmake --install BUILD --prefix PREFIX` puts below DESTDIR, and
# nothing else: the install is staged in a temporary folder to list its
# files. A bundle folder (the one holding the installed manifest.ttl) goes
# too when nothing else is left in it; every other folder, ~/.lv2 and
# /usr/local/lib/lv2 among them however often this runs, is the system's or
# the user's, and stays.
#   dist/uninstall.sh BUILD PREFIX DESTDIR
set -eu
build=$1 prefix=$2 destdir=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$stage" && find . -type f) | while read -r file; do
  rm -f "$destdir/${file#./}"
done
(cd "$stage" && find . -type f -name manifest.ttl -exec dirname {} \;) | while read -r bundle; do
  [ ! -d "$destdir/${bundle#./}" ] || rmdir --ignore-fail-on-non-empty "$destdir/${bundle#./}"
done
