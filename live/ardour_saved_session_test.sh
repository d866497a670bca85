#!/usr/bin/env bash
# A session that tavrin 0.6.0 saved in Ardour 7 (its clock track made by the
# track script, Bandwidth 3, Division 6, Follow Changes on), loaded by
# Debian's Ardour (the newest ardourN-lua there is) with the plugin found
# on LV2_PATH: the saved controls keep their values, and those added since
# (Pulses on Grid, Follow Song Position, Clock Offset) start off. Ardour
# runs on its own dummy backend, with no JACK server;
# ardour_saved_session.lua makes the checks and record_judge (in
# CHAIN_RECORD_TOOLS) gives the verdict.
#   live/ardour_saved_session_test.sh LV2_PATH SESSION.ardour
set -u
here=$(cd "$(dirname "$0")" && pwd)
lv2_path=$(cd "${1:?usage: ardour_saved_session_test.sh LV2_PATH SESSION.ardour}" && pwd) || exit 1
saved=${2:?usage: ardour_saved_session_test.sh LV2_PATH SESSION.ardour}
ardour_lua=""
for version in 9 8 7; do
  ardour_lua=$(command -v ardour$version-lua) && break
done
[ -n "$ardour_lua" ] || { echo "FAILED: no ardourN-lua (Debian's ardour package) is installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour writes into the session's folder as it loads it: a copy, and its
# configuration and caches beside it, so that a user's own are untouched.
mkdir "$work/session"
cp "$saved" "$work/session/"
echo "$(basename "$ardour_lua") loads $(basename "$saved")"
XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data LV2_PATH=$lv2_path \
  TAVRIN_SESSION_DIR=$work/session TAVRIN_SESSION_NAME=$(basename "$saved" .ardour) \
  TAVRIN_EXPECTED="Bandwidth=3;Division=6;Follow Changes=1;Pulses on Grid=0;Follow Song Position=0;Clock Offset=0" \
  timeout 120 "$ardour_lua" "$here/ardour_saved_session.lua" </dev/null >"$work/ardour.log" 2>&1
grep -E '^(ok|not ok|failed): ' "$work/ardour.log"
if ! "${CHAIN_RECORD_TOOLS:?the folder of record_judge}/record_judge" verdict --what "ardour saved session" \
  "$work/ardour.log"; then
  tail -n 20 "$work/ardour.log"
  echo "FAILED: the saved session does not load as saved"
  exit 1
fi
