#!/usr/bin/env bash
# The plugin in Ardour, headless: Debian's Ardour (the newest ardourN-lua
# there is: 7 on Debian 12, 8 on Debian 13) on a private JACK server (dummy
# backend) at RATE (48 kHz by default), a session with the track that the
# clock track script (the build tree's ardour/tavrin_clock_track.lua, or
# ARDOUR_TRACK_SCRIPT) makes, as Add Track/Bus/VCA would, fed by Ardour's
# own MIDI clock at 97 BPM. Checks that the track has three outputs and none goes to the master
# bus, that the master bus stays silent while the transport rolls, that
# bpm_out reaches the session tempo, that it holds it after a stop of more
# than 2 s and a new roll, and, from a recording of the track's outputs,
# one clock pulse per beat of the ticks Ardour sent (its recorded stream) at
# division_in 24, a millisecond and a frame long, judged by record_judge.
# With Ardour 8 at 48 kHz, a second session ramps its tempo map from 97 to
# 140 BPM and back with follow_in and grid_in on, and a third locates
# twice with position_in on. The readings are judged as in the jalv test
# (checks.sh).
#   live/ardour_end_to_end_test.sh BUILD_DIR [RATE]
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: ardour_end_to_end_test.sh BUILD_DIR [RATE]}" && pwd)
CHAIN_RATE=${2:-48000}
CHAIN_SERVER=${CHAIN_SERVER:-tavrin-ardour-test}
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
. "$here/checks.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt

bpm=97
tempo_map='' follow=0 song=0 # one tempo, bpm; follow_in, grid_in and position_in off
track_script=${ARDOUR_TRACK_SCRIPT:-$CHAIN_BUILD/ardour/tavrin_clock_track.lua}
ardour_lua=""
for version in 9 8 7; do
  ardour_lua=$(command -v ardour$version-lua) && break
done
[ -n "$ardour_lua" ] || chain_fail "no ardourN-lua (Debian's ardour package) is installed"
echo "Ardour: $ardour_lua"
log=$CHAIN_LOGS/ardour.log
session=$CHAIN_LOGS/session
chain_clock_spacing $bpm 24 # the plugin's default division, a beat
# Ardour's JACK client has an empty name under ardourN-lua: its ports are
# ":MIDI Clock out", ":Clock/audio_out 1" (the track is named Clock) and so
# on. It is both the source and the host of the clock.
CHAIN_CLIENTS=("")

# Ardour's console: the commands of ardour_session.lua, its answers in its log.
roll_start() { echo play >&"$CHAIN_HOST_IN"; }
roll_continue() { echo play >&"$CHAIN_HOST_IN"; }
roll_stop() { echo stop >&"$CHAIN_HOST_IN"; }

# Starts the server and Ardour with the session, and connects Ardour's
# clock to the track. Fails when Ardour lost its connection to the server
# on the way; ends the test on any other failure. Ardour's configuration
# and caches go to the test's folder, so a user's own Ardour setup is
# untouched.
start_ardour() {
  chain_start_server
  rm -f "$CHAIN_LOGS/ardour.in"
  mkfifo "$CHAIN_LOGS/ardour.in"
  exec {CHAIN_HOST_IN}<>"$CHAIN_LOGS/ardour.in"
  CHAIN_HOST_LOG=$log
  rm -rf "$session"
  XDG_CONFIG_HOME=$CHAIN_LOGS/config XDG_CACHE_HOME=$CHAIN_LOGS/cache XDG_DATA_HOME=$CHAIN_LOGS/data \
    LV2_PATH="$CHAIN_LV2_PATH" TAVRIN_SESSION_DIR=$session TAVRIN_TRACK_SCRIPT="$track_script" TAVRIN_BPM=$bpm \
    TAVRIN_TEMPO_MAP=$tempo_map TAVRIN_FOLLOW=$follow TAVRIN_SONG=$song \
    TAVRIN_RATE=$CHAIN_RATE TAVRIN_COMMANDS=$CHAIN_LOGS/ardour.in stdbuf -oL "$ardour_lua" "$here/ardour_session.lua" </dev/null >"$log" 2>&1 &
  ardour_pid=$!
  CHAIN_PIDS+=($ardour_pid)
  local deadline=$((SECONDS + 90))
  until grep -q '^ready$' "$log"; do
    chain_ardour_halted && return 1
    grep -q '^failed: ' "$log" && chain_fail "$(sed -n 's/^failed: //p' "$log")"
    kill -0 "$ardour_pid" 2>/dev/null || chain_fail "Ardour ended before it set up the session"
    [ $SECONDS -lt $deadline ] || chain_fail "Ardour did not set up the session within 90 s"
    sleep 0.1
  done
  chain_connect ":MIDI Clock out" ":Clock/midi_in 1" && sleep 0.5 && ! chain_ardour_halted && return
  chain_ardour_halted || chain_fail "cannot connect Ardour's clock to the track"
  return 1
}

# One session: the readings, then the record's checks.
ardour_run() {
  LIVE_ROLLS=0
  # Nothing of the plugin has been judged when Ardour loses its JACK
  # connection while it sets up (chain.sh): it starts again, four times at most.
  chain_with_ardour 5 start_ardour

  chain_start_recording "$CHAIN_LOGS/record.txt" --midi ":MIDI Clock out" \
    --signal ":Clock/audio_out 1" --signal ":Clock/audio_out 2" --signal ":Clock/audio_out 3" \
    --silent ":Master/audio_out 1" --silent ":Master/audio_out 2"

  live_readings $bpm 2.5 ""
  sleep 1
  echo quit >&"$CHAIN_HOST_IN"
  timeout 30 tail --pid="$ardour_pid" -f /dev/null || chain_fail "Ardour did not close the session"
  chain_stop_recording

  chain_report || chain_fail "cannot measure the recording"
  echo "the session runs at $CHAIN_RATE Hz"

  # ardour_session.lua's checks of the track's outputs, as the script made them.
  checks_from "$log"
  # The master bus's two outputs, signals 3 and 4, stay exactly 0 all through.
  judge_record transport --rolls "$LIVE_ROLLS" --division 24 --block "$CHAIN_PERIOD" \
    --silent 3 --silent 4
  # Ardour hands the track its own clock a period and 16 frames after it
  # sent it: the pulses on the ticks tell the ramp's grid check how late.
  delay=$("$CHAIN_RECORD_TOOLS/record_judge" delay "$CHAIN_RECORDING") || chain_fail "cannot measure Ardour's delay"
  echo "Ardour hands the track its clock $delay frames after it sent it"
}

# A tempo map that ramps from 97 to 140 BPM and back, about eight bars
# each way, with follow_in and grid_in on: 80 readings, from eight beats
# on within 0.1 BPM (rms) of the tempo Ardour's own ticks moved through,
# and a pulse each beat on the grid of those ticks, as the track had them.
ardour_ramp_run() {
  LIVE_ROLLS=0
  tempo_map="0:97:140 16.2:140:97 32.4:97:97" follow=1
  CHAIN_TICK_FRAMES='' CHAIN_PULSE_FRAMES='' # the tempo moves on purpose
  chain_with_ardour 5 start_ardour
  chain_start_recording "$CHAIN_LOGS/record-ramp.txt" --midi ":MIDI Clock out" \
    --signal ":Clock/audio_out 1" --signal ":Clock/audio_out 2" --signal ":Clock/audio_out 3"
  local readings=$CHAIN_LOGS/ramp-readings.txt
  : >"$readings"
  live_roll start
  for _ in $(seq 80); do live_read "$readings"; done
  roll_stop
  sleep 1
  echo quit >&"$CHAIN_HOST_IN"
  timeout 30 tail --pid="$ardour_pid" -f /dev/null || chain_fail "Ardour did not close the session"
  chain_stop_recording
  tempo_map='' follow=0
  checks_from "$log"
  judge_record ramp --readings "$readings" --bound 0.1 --what "a tempo ramp, follow_in and grid_in on: "
  judge_record grid --division 24 --delay "$delay" --what "a tempo ramp, follow_in and grid_in on: "
}

# Located to the start of bar 3 and rolled, then to bar 5 beat 2 and
# rolled, at 120 BPM in 4/4, with position_in on at division_in 96: Ardour
# sends a Song Position Pointer of the place (32 and 68 sixteenths) and a
# Continue each time, and a pulse falls on each of its bar lines and on
# nothing else, as late as Ardour hands the track its clock.
ardour_song_run() {
  LIVE_ROLLS=0
  bpm=120 song=1
  chain_clock_spacing $bpm 96
  chain_with_ardour 5 start_ardour
  chain_start_recording "$CHAIN_LOGS/record-song.txt" --midi ":MIDI Clock out" \
    --signal ":Clock/audio_out 1" --signal ":Clock/audio_out 2" --signal ":Clock/audio_out 3"
  local place
  for place in 4 8.5; do
    echo "locate $place" >&"$CHAIN_HOST_IN"
    sleep 1
    live_roll continue
    sleep 5
    roll_stop
    sleep 1
  done
  echo quit >&"$CHAIN_HOST_IN"
  timeout 30 tail --pid="$ardour_pid" -f /dev/null || chain_fail "Ardour did not close the session"
  chain_stop_recording
  bpm=97 song=0
  chain_clock_spacing $bpm 24
  checks_from "$log"
  judge_record song --division 96 --delay "$delay" --pointer 32 --pointer 68 --what "located, position_in on: "
}

# A disturbed record with a check outside its bound makes the session
# again, as often as record_judge asks.
what=""
checks_judged ardour_run
# Ardour 7's MIDI clock sends the session's first tempo throughout, ramps
# and later tempi of its map left out; Ardour 8's follows the map.
# Ardour 7 sends its Song Position Pointer in ticks, six times the
# sixteenths (384 for the 64 of 16 beats): a locate inside a bar would put
# the song off its bar lines.
if [ "$version" -ge 8 ] && [ "$CHAIN_RATE" -eq 48000 ]; then
  checks_judged ardour_ramp_run
  checks_judged ardour_song_run
else
  echo "note: no tempo ramp and no locate with Ardour $version at $CHAIN_RATE Hz (its MIDI clock follows a ramp and sends a pointer in sixteenths from Ardour 8, and one rate is enough)"
fi
checks_end Ardour
