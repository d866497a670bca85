#!/bin/sh
# Prints the folder of a Debian root of SUITE for ARCH with the packages of
# LIST, made with mmdebstrap from this machine's own apt sources, or reused:
# roots are kept in TAVRIN_ROOTS (/var/cache/tavrin-roots), one a suite,
# architecture and package list. A root of another architecture runs its
# programs under qemu-user (binfmt.sh registers the handler). A package
# named NAME:ARCH adds ARCH to the root's architectures. A root is made
# under a lock of its own: a second run that wants it waits, then uses it.
#   systems/root.sh SUITE ARCH LIST
set -eu
suite=$1 arch=$2 list=$3
cache=${TAVRIN_ROOTS:-/var/cache/tavrin-roots}
packages=$(grep -v '^#' "$list" | tr '\n' ',' | sed 's/,$//')
key=$(printf '%s %s %s\n' "$suite" "$arch" "$packages" | sha256sum | cut -c1-12)
root=$cache/$suite-$arch-$key
if [ -f "$root/.made" ]; then
  echo "$root"
  exit 0
fi
fail() { echo "root.sh: $suite $arch: $*" >&2; exit 1; }
mkdir -p "$cache"
exec 9>"$root.lock"
flock 9
if [ -f "$root/.made" ]; then
  echo "$root"
  exit 0
fi
architectures=$(printf '%s\n' "$arch" $(grep -v '^#' "$list" | sed -n 's/^[^:]*:\(.*\)$/\1/p') |
  awk '!seen[$0]++' | paste -sd, -)

# The Debian archive this machine installs from: the first URI of its
# sources (deb822 or one-line), whichever suite it names.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' |
  grep -v -- '-security' | head -n 1)
[ -n "$mirror" ] || mirror=$(grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
  awk '{ print $2 }' | grep -v -- '-security' | head -n 1)
[ -n "$mirror" ] || fail "no Debian archive among this machine's apt sources"

# A root of another architecture installs without byte-compiling Python
# under emulation (bytecompile_off.sh).
here=$(cd "$(dirname "$0")" && pwd)
set --
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  set -- --essential-hook="$here/bytecompile_off.sh" --customize-hook="$here/bytecompile_on.sh"
fi

rm -rf "$root.part"
echo "making a Debian $suite $architectures root with $packages (in $root)" >&2
mmdebstrap --variant=apt --architectures="$architectures" --include="$packages" "$@" \
  --aptopt='APT::Install-Recommends "false"' "$suite" "$root.part" "deb $mirror $suite main" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log" >&2; rm -rf "$root.part"; fail "mmdebstrap failed (log: $root.log)"; }
touch "$root.part/.made"
mv "$root.part" "$root"
echo "$root"
