#!/bin/sh
# systems/root.sh made twice at once for one suite, architecture and list,
# against a stand-in mmdebstrap that takes a second and logs each call: it
# runs once, both calls print the same root, and a second architecture
# named in the list (NAME:ARCH) reaches its --architectures.
#   check_root_lock.sh SYSTEMS_DIR
set -u
systems=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir "$work/bin"
cat >"$work/bin/mmdebstrap" <<'STUB'
#!/bin/sh
for argument; do last_but_one=${target:-}; target=$argument; done
echo "mmdebstrap $*" >>"$STUB_LOG"
sleep 1
# The target is the one before the source line.
mkdir -p "$last_but_one"
STUB
chmod +x "$work/bin/mmdebstrap"
printf '# a list\nlv2-dev\nlv2-dev:arm64\n' >"$work/list"
native=$(dpkg --print-architecture)
for n in 1 2; do
  STUB_LOG=$work/calls TAVRIN_ROOTS=$work/roots PATH="$work/bin:$PATH" \
    sh "$systems/root.sh" bookworm "$native" "$work/list" >"$work/root-$n" 2>/dev/null &
done
wait
calls=$(wc -l <"$work/calls")
[ "$calls" -eq 1 ] || fail "mmdebstrap ran $calls times"
[ -s "$work/root-1" ] && cmp -s "$work/root-1" "$work/root-2" ||
  fail "the two calls printed '$(cat "$work/root-1")' and '$(cat "$work/root-2")'"
[ -f "$(cat "$work/root-1")/.made" ] || fail "the root is not marked made"
grep -q -- "--architectures=$native,arm64 " "$work/calls" || fail "mmdebstrap was called: $(cat "$work/calls")"
[ $status -eq 0 ] && echo "root.sh: one root made for two calls at once"
exit $status
