#!/bin/sh
# Removes what `cmake --install BUILD --prefix PREFIX` puts below DESTDIR, and
# nothing else: the install is staged in a temporary folder to list its
# files. A bundle folder (*.lv2) goes too when nothing else is left in it;
# the other folders are the system's or the user's, and stay.
#   dist/uninstall.sh BUILD PREFIX DESTDIR
set -eu
build=$1 prefix=$2 destdir=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$stage" && find . -type f) | while read -r file; do
  rm -f "$destdir/${file#./}"
done
(cd "$stage" && find . -type d -name '*.lv2') | while read -r bundle; do
  [ ! -d "$destdir/${bundle#./}" ] || rmdir --ignore-fail-on-non-empty "$destdir/${bundle#./}"
done
