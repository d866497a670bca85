#!/usr/bin/env bash
# systems/binfmt.sh shared by two runs at once, against a stand-in for
# binfmt_misc (a folder with its register file): the run that leaves first
# leaves the handler registered for the other, and the last one out takes
# it back.
#   check_binfmt_sharing.sh SYSTEMS_DIR
set -u
systems=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -f /usr/lib/binfmt.d/qemu-aarch64.conf ] || { echo "FAIL: no qemu-aarch64 handler (qemu-user-static)"; exit 1; }
mkdir "$work/binfmt"
: >"$work/binfmt/register"
export TAVRIN_BINFMT=$work/binfmt TAVRIN_BINFMT_STATE=$work/state

# A run: takes the handler, says so, waits for its cue, gives it back.
run() {
  . "$systems/binfmt.sh"
  binfmt_aarch64 || exit 1
  : >"$work/$1-in"
  until [ -e "$work/$1-go" ]; do sleep 0.05; done
  binfmt_restore
  : >"$work/$1-out"
}
wait_for() { local deadline=$((SECONDS + 10)); until [ -e "$work/$1" ]; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.05; done; }

run first &
wait_for first-in || fail "the first run did not take the handler"
run second &
wait_for second-in || fail "the second run did not take the handler"
: >"$work/first-go"
wait_for first-out || fail "the first run did not leave"
[ ! -e "$work/binfmt/qemu-aarch64" ] || fail "the first run out took the handler from the second"
[ -e "$work/state.registered" ] || fail "the marker of the registration is gone while the second run uses it"
: >"$work/second-go"
wait_for second-out || fail "the second run did not leave"
[ "$(cat "$work/binfmt/qemu-aarch64" 2>/dev/null)" = -1 ] || fail "the last run out did not take the handler back"
[ ! -e "$work/state.registered" ] || fail "the marker outlived the registration"
wait
[ $status -eq 0 ] && echo "binfmt.sh: the handler stays while a run uses it, and goes with the last"
exit $status
