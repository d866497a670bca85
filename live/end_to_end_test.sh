#!/usr/bin/env bash
# The live chain with assertions, at two tempi: bpm_out locks within 0.05
# BPM of the clock, stays there, and holds it after a silent stop and a
# Continue; the recorded gate, triggers and pulses (one per tick, at
# division_in 1) match how the transport was driven (Start, Stop, Continue,
# Stop). The source's own record and the plugin's pulses tell a clock that
# did not reach the plugin whole from a fault of the plugin's.
#   live/end_to_end_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: end_to_end_test.sh BUILD_DIR}" && pwd)
CHAIN_SERVER=tavrin-test
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
. "$here/checks.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", b - a }'; }

run_at() {
  local bpm=$1 recording=$CHAIN_LOGS/outputs-$1.wav source=$CHAIN_LOGS/source-$1.txt
  local tick_frames
  tick_frames=$(awk -v b="$bpm" -v r="$CHAIN_RATE" 'BEGIN { print r * 60 / (24 * b) }')
  chain_start_server
  chain_start_clock "$bpm"
  chain_start_source_record "$source"
  chain_start_host
  # A pulse on every tick: the recording shows every tick as the plugin saw it.
  chain_set division_in 1
  chain_start_recording "$recording"

  # Each roll is timed from just before the command that starts it to just
  # before the one that stops it, so both ends carry the same delay.
  local rolled_from rolled=0 rolls=1
  rolled_from=$(date +%s.%N)
  chain_transport "locate 0" play # Start
  # The lock: six readings in a row, 3 s, within 0.05 BPM, from 8 s on (as
  # long as the clock checks look back); 25 s at the most.
  local locked="" readings="" streak=0
  while [ $streak -lt 6 ] && [ "$(seconds_since "$rolled_from")" -lt 25 ]; do
    sleep 0.5
    chain_read_bpm
    readings="$readings $CHAIN_BPM"
    if [ "$(seconds_since "$rolled_from")" -ge 8 ] && within "$CHAIN_BPM" "$bpm" 0.05; then
      [ $streak -eq 0 ] && locked=$CHAIN_BPM
      streak=$((streak + 1))
    else
      streak=0
    fi
  done

  # The restart: a stop of 2 s, in which jack_midi_clock sends nothing, then
  # Continue; bpm_out must hold the clock's tempo at every reading. When the
  # clock did not reach the plugin whole around it, the restart is tried
  # again, twice at most, after 8 s of rolling for the loop to recover.
  local attempt restart_readings outside source_faults count_faults
  for attempt in 1 2 3; do
    if [ $attempt -gt 1 ]; then
      rolled_from=$(date +%s.%N)
      chain_transport play
      sleep 8
      rolls=$((rolls + 1))
    fi
    rolled=$(awk -v r="$rolled" -v a="$rolled_from" -v b="$(date +%s.%N)" 'BEGIN { print r + b - a }')
    chain_transport stop
    sleep 2
    rolled_from=$(date +%s.%N)
    chain_transport play # Continue, from where it stopped
    rolls=$((rolls + 1))
    restart_readings="" outside=0
    for _ in 1 2 3 4 5 6; do
      sleep 0.5
      chain_read_bpm
      restart_readings="$restart_readings $CHAIN_BPM"
      within "$CHAIN_BPM" "$bpm" 0.05 || outside=$((outside + 1))
    done
    rolled=$(awk -v r="$rolled" -v a="$rolled_from" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", r + b - a }')
    chain_transport stop
    sleep 0.5 # for the recorder to write what it holds
    source_faults=$(chain_source_faults "$source" "$tick_frames")
    count_faults=$(chain_count_faults "$recording" "$tick_frames")
    [ -z "$source_faults$count_faults" ] && break
    chain_note_lost_ticks "$bpm BPM" "$source_faults" "$count_faults" "$tick_frames" "$tick_frames" "$restart_readings"
  done
  sleep 1
  chain_stop_recording "$recording"

  report=$("$CHAIN_BUILD/live/signal_report" "$recording") || chain_fail "cannot measure the recording"
  echo "$report"
  local frames gate_frames expected_pulses
  frames=$(echo "$report" | sed -n 's/^frames=\([0-9]*\).*/\1/p')
  gate_frames=$(field 0 high)
  expected_pulses=$(awk -v g="$gate_frames" -v t="$tick_frames" 'BEGIN { printf "%d", g / t }')

  check "$bpm BPM: bpm_out locked at $locked and stayed within 0.05 BPM (read:$readings)" [ $streak -ge 6 ]
  check "$bpm BPM: after a 2 s silent stop and Continue, bpm_out stayed within 0.05 BPM (read:$restart_readings)" \
    [ $outside -eq 0 ]
  check "$bpm BPM: around the last restart the source sent an even clock and the plugin saw it whole" \
    [ -z "$source_faults$count_faults" ]
  check "$bpm BPM: the gate is high once per roll, $rolls rolls" [ "$(field 0 runs)" -eq $rolls ]
  check "$bpm BPM: the gate falls after the last Stop" [ "$(field 0 last)" -lt $((frames - CHAIN_RATE / 2)) ]
  check "$bpm BPM: the gate was high as long as the transport rolled, ${rolled} s" \
    within "$gate_frames" "$(awk -v r="$rolled" -v rate="$CHAIN_RATE" 'BEGIN { printf "%d", r * rate }')" \
    "$CHAIN_RATE"
  check "$bpm BPM: one trigger per Start and Continue" [ "$(field 1 runs)" -eq $rolls ]
  check "$bpm BPM: triggers last 48 frames" [ "$(field 1 shortest)" -eq 48 -a "$(field 1 longest)" -eq 48 ]
  check "$bpm BPM: pulses last 49 frames" [ "$(field 2 shortest)" -eq 49 -a "$(field 2 longest)" -eq 49 ]
  check "$bpm BPM: one pulse per tick at division_in 1" within "$(field 2 spacing_mode)" "$tick_frames" 1
  # Each roll may begin and end a tick short.
  check "$bpm BPM: $(field 2 runs) pulses for about $expected_pulses ticks rolled" \
    within "$(field 2 runs)" "$expected_pulses" $((rolls + 1))
  chain_stop
}

run_at 125
run_at 90
checks_end "live chain"
