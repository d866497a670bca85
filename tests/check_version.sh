#!/bin/sh
# The project's version is CMake's (CMakeLists.txt); every file that names
# it must name that one: the top entries of NEWS and debian/changelog, and
# the archive and package names in the README and docs/packaging.md.
#   tests/check_version.sh SOURCE_DIR VERSION
set -u
top=$1 version=$2
status=0
differs() { echo "$1 names version $2, the project is at $version"; status=1; }

news=$(sed -n '1s/^tavrin (\([^)]*\)).*/\1/p' "$top/NEWS")
[ "$news" = "$version" ] || differs NEWS "$news"
changelog=$(sed -n '1s/^tavrin (\([^)]*\)-[0-9]*).*/\1/p' "$top/debian/changelog")
[ "$changelog" = "$version" ] || differs debian/changelog "$changelog"
for file in README.md docs/packaging.md; do
  for named in $(grep -o 'tavrin\(-lv2_\|-\)[0-9][0-9.]*[0-9]' "$top/$file" | sed 's/^tavrin\(-lv2_\|-\)//' | sort -u); do
    [ "$named" = "$version" ] || differs "$file" "$named"
  done
done
[ $status -eq 0 ] && echo "every file names version $version"
exit $status
