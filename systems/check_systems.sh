#!/usr/bin/env bash
# The installed package on the systems people run, live: Debian 13 on
# amd64 (its jackd2, PipeWire, jalv and Ardour 8) and on the 64-bit ARM
# device, emulated under qemu-user. Each root is made once by root.sh and
# kept; every run installs the package on a layer of its own (in_root.sh).
#   systems/check_systems.sh [--write] BUILD ARM64_BUILD DIST_DIR
# Makes the table of tested systems, with the versions each root and this
# machine report, in DIST_DIR/tested-on.md, and fails when docs/tested-on.md
# (which the README shows) says otherwise; with --write, it writes the table
# there and into the README instead.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
write=no
if [ "${1:-}" = --write ]; then
  write=yes
  shift
fi
build=$1 arm64=$2 dist=$3
. "$here/binfmt.sh"
. "$here/package_version.sh"
work=$(mktemp -d)
trap 'binfmt_restore; rm -rf "$work"' EXIT
status=0

# files ARCH BUILD: what goes to /tavrin in a root of ARCH, the recorder
# and its report from the build tree BUILD of that architecture.
files() {
  local dir=$work/files-$1
  mkdir -p "$dir/live" "$dir/systems" "$dir/record"
  cp "$top"/live/chain.sh "$top"/live/checks.sh "$top"/live/end_to_end_test.sh \
     "$top"/live/ardour_end_to_end_test.sh "$top"/live/ardour_session.lua \
     "$top"/live/ardour_saved_session_test.sh "$top"/live/ardour_saved_session.lua "$dir/live/"
  cp "$top"/tests/fixtures/sessions/ardour7-0.6.0/saved-by-0.6.0.ardour "$dir/"
  cp "$here/inside.sh" "$here/package_version.sh" "$dir/systems/"
  cp "$2/record/clock_record" "$2/record/record_report" "$2/record/record_judge" "$dir/record/"
  cp "$dist"/tavrin-lv2_*_"$1".deb "$dir/"
  echo "$dir"
}

# run NAME ROOT ARCH BUILD WHAT TEST...: WHAT says what runs, for
# the table.
run() {
  local name=$1 root=$2 arch=$3 dir
  dir=$(files "$arch" "$4")
  echo "==== $name"
  "$here/in_root.sh" "$root" "$dir" bash /tavrin/systems/inside.sh "/tavrin/$(basename "$dir"/*.deb)" "${@:6}" |
    tee "$work/$arch.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "FAIL: $name"; status=1; }
  rows+=("| $(sed -n 's/^versions: //p' "$work/$arch.log") | $5 |")
}
rows=()

amd64_root=$("$here/root.sh" trixie amd64 "$here/debian13-amd64.packages") || exit 1
run "Debian 13 amd64" "$amd64_root" amd64 "$build" \
  "the package, installed with apt; the jalv live test under jackd2 and under PipeWire; the Ardour live test; Ardour loading a session saved with 0.6.0" \
  jalv jalv-pipewire ardour ardour-session

binfmt_aarch64 || exit 1
arm64_root=$("$here/root.sh" trixie arm64 "$here/debian13-arm64.packages") || exit 1
run "Debian 13 arm64, emulated" "$arm64_root" arm64 "$arm64" \
  "the package, installed with apt; the jalv live test, under qemu-user" jalv
rows[1]=${rows[1]/| arm64 |/| arm64 (emulated) |}

if [ $status -eq 0 ]; then
  {
    echo "| system | architecture | hosts | what runs there |"
    echo "|---|---|---|---|"
    echo "| Debian $(cat /etc/debian_version) | $(dpkg --print-architecture) | jackd2 $(package_version jackd2), jalv $(package_version jalv), ardour $(package_version ardour) | every suite; the jalv and Ardour live tests from the build tree; the packages and archives built and checked |"
    printf '%s\n' "${rows[@]}"
  } >"$dist/tested-on.md"
  if [ $write = yes ]; then
    cp "$dist/tested-on.md" "$top/docs/tested-on.md"
    "$top/plots/includes.sh" "$top/README.md"
  elif ! cmp -s "$dist/tested-on.md" "$top/docs/tested-on.md"; then
    echo "FAIL: the systems report other versions than docs/tested-on.md says; make tested-on writes them there:"
    diff "$top/docs/tested-on.md" "$dist/tested-on.md"
    status=1
  fi
fi
[ $status -eq 0 ] && echo "check-systems: all passed"
exit $status
