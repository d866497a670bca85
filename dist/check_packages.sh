#!/bin/sh
# Checks the Debian packages, the bundle archives and make install as a
# user gets them: lintian, with no error and no warning; the packages
# depend on the C library alone; each package and archive, unpacked, and
# the bundle that make install staged hold the build tree's bundle files
# (and the packages and make install the Ardour clock track script),
# and their plugins, loaded through lilv, render the scenarios with the same
# bits as the build tree's (the arm64 and aarch64 ones under qemu, through
# Debian's arm64 lilv); make uninstall removes what make install put there
# and nothing else.
#   dist/check_packages.sh BUILD ARM64_BUILD DIST_DIR VERSION
# MAKE is the make that runs make install (make by default).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$1 arm64=$2 dist=$3 version=$4
scenarios=$(ls "$here"/../tests/scenarios/*.scenario)
unpacked=$dist/unpacked
rm -rf "$unpacked"
status=0
fail() { echo "FAIL: $*"; status=1; }

# lintian's caches go to a folder of the check's own, removed afterwards.
mkdir -p "$unpacked/lintian-tmp"
TMPDIR=$unpacked/lintian-tmp lintian --fail-on error,warning "$dist"/tavrin-lv2_*_amd64.deb "$dist"/tavrin-lv2_*_arm64.deb &&
  echo "lintian: no error and no warning in the amd64 and arm64 packages" || fail "lintian"
rm -rf "$unpacked/lintian-tmp"

# check NAME UNPACKED_BUNDLE BUILD_TREE "RENDER" RENDER_NAME
check() {
  if [ "$(ls "$2")" = "$(ls "$3/lv2/tavrin.lv2")" ]; then
    echo "$1 holds the bundle: $(ls "$2" | tr '\n' ' ')"
  else
    fail "$1 holds $(ls "$2" | tr '\n' ' '), the build tree's bundle $(ls "$3/lv2/tavrin.lv2" | tr '\n' ' ')"
  fi
  # shellcheck disable=SC2086
  "$here/../tests/compare_renders.sh" "$unpacked/renders-$1" "$5 build tree" "$4" "$3/lv2/tavrin.lv2" \
    "$1" "$4" "$2" $scenarios || fail "$1 renders differently from the build tree"
}

for arch in amd64 arm64; do
  deb=$(ls "$dist"/tavrin-lv2_*_$arch.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  case $depends in
    "libc6 (>= "*")") echo "$(basename "$deb") depends on $depends" ;;
    *) fail "$(basename "$deb") depends on $depends, not on the C library alone" ;;
  esac
  mkdir -p "$unpacked/$arch-deb"
  dpkg-deb -x "$deb" "$unpacked/$arch-deb"
done
for arch in x86_64 aarch64; do
  mkdir -p "$unpacked/$arch-archive"
  tar -xf "$dist/tavrin-$version-linux-$arch.tar.xz" -C "$unpacked/$arch-archive"
done

native_render=$build/render/tavrin-render
arm64_render="qemu-aarch64 -L / $arm64/render/tavrin-render"
check amd64-package "$unpacked/amd64-deb/usr/lib/lv2/tavrin.lv2" "$build" "$native_render" x86-64
check arm64-package "$unpacked/arm64-deb/usr/lib/lv2/tavrin.lv2" "$arm64" "$arm64_render" aarch64
check x86_64-archive "$unpacked/x86_64-archive/tavrin.lv2" "$build" "$native_render" x86-64
check aarch64-archive "$unpacked/aarch64-archive/tavrin.lv2" "$arm64" "$arm64_render" aarch64

# check_script NAME SCRIPT: the Ardour clock track script is the build tree's.
check_script() {
  cmp -s "$2" "$build/ardour/tavrin_clock_track.lua" &&
    echo "$1 holds the Ardour clock track script in ${2#"$unpacked"/*/}" ||
    fail "$1 does not hold the build tree's Ardour clock track script in ${2#"$unpacked"/*/}"
}
for version in 7 8; do
  check_script amd64-package "$unpacked/amd64-deb/usr/share/ardour$version/scripts/tavrin_clock_track.lua"
  check_script arm64-package "$unpacked/arm64-deb/usr/share/ardour$version/scripts/tavrin_clock_track.lua"
done

staged=$unpacked/make-install
${MAKE:-make} -s install BUILD="$build" PREFIX=/usr DESTDIR="$staged" >/dev/null || fail "make install"
check make-install "$staged/usr/lib/lv2/tavrin.lv2" "$build" "$native_render" x86-64
for version in 7 8; do
  check_script make-install "$staged/usr/share/ardour$version/scripts/tavrin_clock_track.lua"
done
touch "$staged/usr/lib/lv2/tavrin.lv2/a-file-of-the-user"
${MAKE:-make} -s uninstall PREFIX=/usr DESTDIR="$staged" || fail "make uninstall"
left=$(cd "$staged" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./usr ./usr/lib ./usr/lib/lv2 ./usr/lib/lv2/tavrin.lv2 ./usr/lib/lv2/tavrin.lv2/a-file-of-the-user \
./usr/share ./usr/share/ardour7 ./usr/share/ardour7/scripts ./usr/share/ardour8 ./usr/share/ardour8/scripts " ] &&
  echo "make uninstall removed the bundle's files and the script, and left the user's file and its folder" ||
  fail "make uninstall left $left"
rm "$staged/usr/lib/lv2/tavrin.lv2/a-file-of-the-user"
${MAKE:-make} -s uninstall PREFIX=/usr DESTDIR="$staged" || fail "make uninstall"
rm -r "$staged/usr"
lv2=$staged/home/.lv2 ardour=$staged/home/.config
# A ~/.lv2 of the user's own, empty once the bundle is gone, stays however
# often make uninstall runs.
${MAKE:-make} -s install BUILD="$build" LV2DIR="$lv2" ARDOUR_DIR="$ardour" >/dev/null &&
  ${MAKE:-make} -s uninstall LV2DIR="$lv2" ARDOUR_DIR="$ardour" &&
  ${MAKE:-make} -s uninstall LV2DIR="$lv2" ARDOUR_DIR="$ardour" ||
  fail "make install and uninstall twice into ~/.lv2 and ~/.config"
left=$(cd "$staged" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./home ./home/.config ./home/.config/ardour7 ./home/.config/ardour7/scripts ./home/.config/ardour8 ./home/.config/ardour8/scripts ./home/.lv2 " ] &&
  echo "make install, and make uninstall twice, into ~/.lv2 and ~/.config: nothing left but the folders" ||
  fail "make uninstall left $left"
exit $status
