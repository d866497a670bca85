#!/usr/bin/env bash
# The plugin in Ardour, headless: Debian's Ardour (ardour7-lua) on a private
# JACK server (dummy backend), a session at 48 kHz with one MIDI track that
# holds the plugin with audio outputs, fed by Ardour's own MIDI clock at 97
# BPM. Checks that bpm_out reaches the session tempo, that it holds it after
# a stop of more than 2 s and a new roll, and, from a recording of the
# track's outputs, one 49-frame clock pulse per beat at division_in 24.
#   live/ardour_end_to_end_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: ardour_end_to_end_test.sh BUILD_DIR}" && pwd)
CHAIN_SERVER=tavrin-ardour-test
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
. "$here/checks.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt

bpm=97
beat_frames=$(awk -v b=$bpm -v r="$CHAIN_RATE" 'BEGIN { print r * 60 / b }')
tick_frames=$(awk -v b=$bpm -v r="$CHAIN_RATE" 'BEGIN { print r * 60 / (24 * b) }')
log=$CHAIN_LOGS/ardour.log
handshake=$CHAIN_LOGS/handshake
source=$CHAIN_LOGS/source.txt
recording=$CHAIN_LOGS/outputs.wav
mkdir -p "$handshake"

readings_of() { awk -v r="$1" '$1 == "bpm" && $2 == r { printf " %s", $4 }' "$log"; }
outside_of() { awk -v r="$1" -v b="$bpm" '$1 == "bpm" && $2 == r && ($4 - b > 0.05 || b - $4 > 0.05) { n++ } END { print n + 0 }' "$log"; }

# Waits up to $2 seconds for a line matching $1 in Ardour's output.
wait_for_ardour() {
  local deadline=$((SECONDS + $2))
  until grep -q "$1" "$log"; do
    grep -q '^failed: ' "$log" && chain_fail "$(sed -n 's/^failed: //p' "$log")"
    kill -0 "$ardour_pid" 2>/dev/null || chain_fail "Ardour ended before \"$1\""
    [ $SECONDS -lt $deadline ] || chain_fail "Ardour did not say \"$1\" within $2 s"
    sleep 0.1
  done
}

# Ardour's JACK client has an empty name under ardour7-lua: its ports are
# ":MIDI Clock out", ":clock/audio_out 1" and so on. Its configuration and
# caches go to the test's folder, so a user's own Ardour setup is untouched.
chain_start_server
session=$CHAIN_LOGS/session
XDG_CONFIG_HOME=$CHAIN_LOGS/config XDG_CACHE_HOME=$CHAIN_LOGS/cache XDG_DATA_HOME=$CHAIN_LOGS/data \
  LV2_PATH="$CHAIN_BUILD/lv2" TAVRIN_SESSION_DIR=$session TAVRIN_PLUGIN_URI="$CHAIN_URI#audio" TAVRIN_BPM=$bpm \
  TAVRIN_HANDSHAKE_DIR=$handshake stdbuf -oL ardour7-lua "$here/ardour_session.lua" </dev/null >"$log" 2>&1 &
ardour_pid=$!
CHAIN_PIDS+=($ardour_pid)
wait_for_ardour '^ready$' 90

chain_start_source_record "$source" ":MIDI Clock out"
chain_start_recording "$recording" ":clock/audio_out 1" ":clock/audio_out 2" ":clock/audio_out 3"
touch "$handshake/go"

# Roll 1 is the lock; each attempt is a stop of more than 2 s and a new
# roll. When the clock did not reach the plugin whole around the restart
# (Ardour's own record of its clock, or the plugin's pulses, not even), the
# restart is tried again, twice at most.
attempt=1
while :; do
  wait_for_ardour "^attempt $attempt roll " 90
  roll=$(sed -n "s/^attempt $attempt roll //p" "$log")
  sleep 0.5 # for the recorder to write what it holds
  source_faults=$(chain_source_faults "$source" "$tick_frames")
  count_faults=$(chain_count_faults "$recording" "$beat_frames")
  if [ -n "$source_faults$count_faults" ] && [ $attempt -lt 3 ]; then
    chain_note_lost_ticks "Ardour" "$source_faults" "$count_faults" "$tick_frames" "$beat_frames" \
      "$(readings_of "$roll")"
    touch "$handshake/again-$attempt"
    attempt=$((attempt + 1))
    continue
  fi
  touch "$handshake/finish"
  break
done
timeout 30 tail --pid="$ardour_pid" -f /dev/null || chain_fail "Ardour did not close the session"
chain_stop_recording "$recording"

# The lock: six readings in a row, 3 s, within 0.05 BPM.
lock=$(awk -v b=$bpm '$1 == "bpm" && $2 == 1 { streak = ($4 - b <= 0.05 && b - $4 <= 0.05) ? streak + 1 : 0
                                                 if (streak >= 6) locked = 1 } END { print locked + 0 }' "$log")
report=$("$CHAIN_BUILD/live/signal_report" "$recording") || chain_fail "cannot measure the recording"
echo "$report"
rolled_beats=$(awk -v g="$(field 0 high)" -v b="$beat_frames" 'BEGIN { printf "%d", g / b }')

check "bpm_out reached $bpm BPM within 0.05 and held it for 3 s (read:$(readings_of 1))" [ "$lock" -eq 1 ]
check "after a silent stop of more than 2 s and a new roll, bpm_out stayed within 0.05 BPM of $bpm (read:$(readings_of $roll))" \
      [ "$(outside_of $roll)" -eq 0 ]
check "around the last restart Ardour's clock was even and the plugin saw it whole" [ -z "$source_faults$count_faults" ]
check "running_out is high once per roll, $roll rolls" [ "$(field 0 runs)" -eq $roll ]
check "start_out gives one 48-frame trigger per roll" \
      [ "$(field 1 runs)" -eq $roll -a "$(field 1 shortest)" -eq 48 -a "$(field 1 longest)" -eq 48 ]
check "clock_out pulses last 49 frames" [ "$(field 2 shortest)" -eq 49 -a "$(field 2 longest)" -eq 49 ]
check "clock_out pulses once per beat, $beat_frames frames" within "$(field 2 spacing_mode)" "$beat_frames" 1
check "clock_out gave $(field 2 runs) pulses for about $rolled_beats beats rolled" \
      within "$(field 2 runs)" "$rolled_beats" 2
checks_end Ardour
