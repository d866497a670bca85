#!/usr/bin/env bash
# Runs inside a root of check_user_lists.sh: the user nobody unpacks the
# source archive at /tavrin/ARCHIVE in a home of its own and runs the make
# targets named in the tree, each judged by what it leaves.
#   /tavrin/user_lists_inside.sh ARCHIVE test|demo|deb|debs...
set -u
archive=$1
shift
status=0
fail() { echo "FAIL: user lists: $*"; status=1; }
home=/tmp/home
mkdir -p "$home"
cp "/tavrin/$archive" "$home/"
chown -R 65534:65534 "$home"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
as_user tar -xf "$home/$archive" -C "$home"
tree=$home/$(basename "$archive" .tar.xz)

for target in "$@"; do
  as_user make -C "$tree" "$target" >"/tmp/$target.log" 2>&1 || { tail -n 30 "/tmp/$target.log"; fail "make $target"; continue; }
  case $target in
    test)
      echo "make test passed with its lists alone: $(grep -E '^[0-9]+% tests passed' /tmp/test.log)" ;;
    demo)
      # Whether the readings are right is the live tests' business; here,
      # that the demo builds, runs and reads.
      grep -q '  bpm_out [0-9]' /tmp/demo.log && grep -q 'recorded the CV outputs' /tmp/demo.log &&
        echo "make demo ran with its lists alone: $(grep -c '  bpm_out ' /tmp/demo.log) readings" ||
        { cat /tmp/demo.log; fail "make demo printed no readings"; } ;;
    deb | debs)
      archs=amd64
      [ "$target" = deb ] || archs="amd64 arm64"
      for arch in $archs; do
        deb=$(ls "$tree"/build-dist/tavrin-lv2_*_"$arch".deb 2>/dev/null)
        [ -n "$deb" ] && dpkg-deb -I "$deb" >/dev/null &&
          echo "make $target built $(basename "$deb") from the source archive with its lists alone" ||
          fail "make $target wrote no $arch package"
      done ;;
  esac
done
exit $status
