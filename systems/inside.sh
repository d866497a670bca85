#!/usr/bin/env bash
# Runs inside a Debian root (in_root.sh), with the project's files at
# /tavrin: installs the package with apt, checks that lv2ls lists both
# plugins and lv2info reads each, then runs the live tests named against
# the installed bundle: jalv (the jalv test under jackd), jalv-pipewire
# (the same under PipeWire), ardour (the Ardour test with the newest
# Ardour there, and the script the package installed for it) and
# ardour-session (that Ardour loading a session an older release saved).
#   /tavrin/systems/inside.sh PACKAGE.deb TEST...
set -u
package=$1
shift
status=0
fail() { echo "FAIL: $*"; status=1; }
export CHAIN_LV2_PATH=/usr/lib/lv2 CHAIN_RECORD_TOOLS=/tavrin/record
. /tavrin/systems/package_version.sh

echo "$(. /etc/os-release && echo "$PRETTY_NAME"), $(dpkg --print-architecture)"
# One line for the table of tested systems: the versions of what runs here.
echo "versions: Debian $(cat /etc/debian_version) | $(dpkg --print-architecture) |$(
  for host in jackd2 pipewire jalv ardour; do
    version=$(package_version "$host") && printf ' %s %s,' "$host" "$version"
  done | sed 's/,$//')"
apt-get install -y -q "$package" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; echo "FAIL: apt install $package"; exit 1; }
echo "apt installed $(dpkg-query -W -f='${Package} ${Version}' tavrin-lv2)"
plugins=$(lv2ls | grep tavrin | tr '\n' ' ')
[ "$plugins" = "http://tavrin.example/lv2/tavrin http://tavrin.example/lv2/tavrin#audio " ] &&
  echo "lv2ls lists $plugins" || fail "lv2ls lists $plugins"
for uri in http://tavrin.example/lv2/tavrin 'http://tavrin.example/lv2/tavrin#audio'; do
  lv2info "$uri" >/tmp/lv2info.txt 2>&1 && ! grep -qi 'error\|warning' /tmp/lv2info.txt &&
    echo "lv2info reads <$uri>" || { cat /tmp/lv2info.txt; fail "lv2info <$uri>"; }
done

for test in "$@"; do
  echo "---- $test"
  case $test in
    jalv) bash /tavrin/live/end_to_end_test.sh /tavrin ;;
    jalv-pipewire) CHAIN_JACK=pipewire bash /tavrin/live/end_to_end_test.sh /tavrin ;;
    ardour)
      ardour=$(ls -d /usr/share/ardour[0-9]* | sort -V | tail -n 1)
      ARDOUR_TRACK_SCRIPT=$ardour/scripts/tavrin_clock_track.lua bash /tavrin/live/ardour_end_to_end_test.sh /tavrin ;;
    ardour-session) bash /tavrin/live/ardour_saved_session_test.sh /usr/lib/lv2 /tavrin/saved-by-0.6.0.ardour ;;
    *) echo "inside.sh: no test named $test"; false ;;
  esac || fail "$test"
done
exit $status
