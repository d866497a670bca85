#!/bin/sh
# Builds and installs the plugin as a user without root does: the source
# archive unpacked in that user's home, `make`, `make install` into
# ~/.lv2 and ~/.config/ardourN/scripts, then `make uninstall` with the
# same. Run as root, it does so as the user nobody, with a home in a
# temporary folder. It checks that the build asked for nothing beyond the
# build list (no GoogleTest, lilv, LV2 tools or benchmark looked up, no
# suite or tool built), that lv2ls finds both plugins in ~/.lv2 and the
# Ardour script is in its folder, and that uninstall leaves the folders
# alone and nothing in them.
#   dist/check_user_install.sh tavrin-VERSION.tar.xz JOBS
set -eu
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") jobs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir "$home"
tar -xf "$archive" -C "$home"
tree=$(ls -d "$home"/tavrin-*)
status=0
fail() { echo "FAIL: user install: $*"; status=1; }

# Runs the command as the user, in a clean environment, HOME its home.
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  chown -R 65534:65534 "$home"
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" PATH="$PATH" "$@"; }
else
  as_user() { env -i HOME="$home" PATH="$PATH" "$@"; }
fi
user_dirs='LV2DIR="$HOME/.lv2" ARDOUR_DIR="$HOME/.config"'

as_user make -s -C "$tree" JOBS="$jobs" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make"; }
looked_up=$(grep -v '^//\|^#' "$tree/build/CMakeCache.txt" | cut -d= -f1 |
  grep -E 'GTest|GTEST|LILV|lilv|benchmark|LV2_VALIDATE|LV2INFO|ardour[0-9]+-lua' | tr '\n' ' ' || true)
[ -z "$looked_up" ] && echo "make looked up nothing beyond the build list" ||
  fail "make looked up $looked_up"
for folder in tests host render record live fuzz bench; do
  [ ! -e "$tree/build/$folder" ] || fail "make built $folder/"
done

as_user sh -c "make -s -C '$tree' install $user_dirs" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install"; }
plugins=$(LV2_PATH=$home/.lv2 lv2ls | tr '\n' ' ')
[ "$plugins" = "http://tavrin.example/lv2/tavrin http://tavrin.example/lv2/tavrin#audio " ] &&
  echo "lv2ls finds in ~/.lv2: $plugins" || fail "lv2ls finds in ~/.lv2: $plugins"
for version in 7 8; do
  [ -f "$home/.config/ardour$version/scripts/tavrin_clock_track.lua" ] &&
    echo "the Ardour script is in ~/.config/ardour$version/scripts" || fail "no Ardour script in ~/.config/ardour$version/scripts"
done

as_user sh -c "make -s -C '$tree' uninstall $user_dirs" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "make uninstall"; }
left=$(cd "$home" && find .lv2 .config | sort | tr '\n' ' ')
[ "$left" = ".config .config/ardour7 .config/ardour7/scripts .config/ardour8 .config/ardour8/scripts .lv2 " ] &&
  echo "make uninstall left the folders and nothing in them" || fail "make uninstall left $left"
[ $status -eq 0 ] && echo "user install: make, make install and make uninstall as $(as_user id -un)"
exit $status
