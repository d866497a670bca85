#!/usr/bin/env bash
# What a user needs installed for make demo, make deb and make debs, and
# nothing more: for Debian 12 and 13, a root (root.sh) with the packages
# deps/build-packages, deps/demo-packages and deps/package-packages name
# for that release (and on 12 deps/cross-package-packages), in which the
# user nobody unpacks the source archive of this commit, as a release is
# had, and runs make demo (its dependency check, the bundle and the
# recorder built, the demo's readings) and make deb (the native package);
# on 12 make debs too (the arm64 one cross-built), and on 13, with
# deps/test-packages too, make test first (every suite but the live ones).
#   systems/check_user_lists.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project.tavrin VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
"$top/dist/source_archive.sh" "$top" "$version" "$work/tavrin-$version.tar.xz" >/dev/null || exit 1
status=0
for release in 12 13; do
  lists=("$top"/deps/build-packages "$top"/deps/demo-packages "$top"/deps/package-packages)
  targets=(demo deb)
  [ $release -ne 12 ] || { lists+=("$top"/deps/cross-package-packages); targets+=(debs); }
  # The other release's compiler and libraries build and run the suites
  # too, with the packages make test names.
  [ $release -ne 13 ] || { lists+=("$top"/deps/test-packages); targets=(test "${targets[@]}"); }
  suite=$([ $release -eq 12 ] && echo bookworm || echo trixie)
  "$top/deps/ensure" --list $release "${lists[@]}" >"$work/packages-$release"
  root=$("$here/root.sh" $suite amd64 "$work/packages-$release") || { status=1; continue; }
  files=$work/files-$release
  mkdir "$files"
  cp "$work/tavrin-$version.tar.xz" "$here/user_lists_inside.sh" "$files/"
  echo "---- Debian $release: make ${targets[*]} with the lists alone"
  "$here/in_root.sh" "$root" "$files" bash /tavrin/user_lists_inside.sh "tavrin-$version.tar.xz" "${targets[@]}" ||
    status=1
done
exit $status
