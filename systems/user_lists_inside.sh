#!/usr/bin/env bash
# Runs inside the root of check_user_lists.sh: the tree at /tavrin/tree made
# a git checkout of the user nobody's, who runs make demo and make deb in it.
set -u
status=0
fail() { echo "FAIL: user lists: $*"; status=1; }
home=/tmp/home
mkdir -p "$home"
mv /tavrin/tree "$home/tavrin"
chown -R 65534:65534 "$home"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
as_user sh -c 'cd ~/tavrin && git init -q && git add -A && git -c user.name=u -c user.email=u@localhost commit -qm tree'

as_user make -C "$home/tavrin" demo >/tmp/demo.log 2>&1 || { cat /tmp/demo.log; fail "make demo"; }
# Whether the readings are right is the live tests' business; here, that
# the demo builds, runs and reads.
grep -q '  bpm_out [0-9]' /tmp/demo.log && grep -q 'recorded the CV outputs' /tmp/demo.log &&
  echo "make demo ran with the build's and the demo's packages alone: $(grep -c '  bpm_out ' /tmp/demo.log) readings" ||
  { cat /tmp/demo.log; fail "make demo printed no readings"; }

as_user make -C "$home/tavrin" deb >/tmp/deb.log 2>&1 || { tail -n 30 /tmp/deb.log; fail "make deb"; }
deb=$(ls "$home"/tavrin/build-dist/tavrin-lv2_*_amd64.deb 2>/dev/null)
[ -n "$deb" ] && dpkg-deb -I "$deb" >/dev/null &&
  echo "make deb built $(basename "$deb") with the build's and the package's packages alone" ||
  fail "make deb wrote no package"
exit $status
