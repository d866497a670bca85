#!/usr/bin/env bash
# The live chain with assertions, at two tempi: bpm_out locks within 0.05
# BPM of the clock, stays there, and holds it after a silent stop and a
# Continue; the recorded gate, triggers and pulses (one per tick, at
# division_in 1) match how the transport was driven (Start, Stop, Continue,
# Stop). The readings decide; what disturbed the clock on its way to the
# plugin only explains readings outside the bound (checks.sh).
#   live/end_to_end_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: end_to_end_test.sh BUILD_DIR}" && pwd)
CHAIN_SERVER=${CHAIN_SERVER:-tavrin-test}
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
. "$here/checks.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt

roll_start() { chain_transport "locate 0" play; }
roll_continue() { chain_transport play; } # from where it stopped
roll_stop() { chain_transport stop; }

run_at() {
  local bpm=$1
  chain_clock_spacing "$bpm" 1 # division_in is set to 1 below
  CHAIN_CLIENTS=(jack_midi_clock tavrin)
  LIVE_ROLLS=0
  chain_start_server
  chain_start_clock "$bpm"
  chain_start_source_record "$CHAIN_LOGS/source-$bpm.txt"
  chain_start_host
  # A pulse on every tick: the recording shows every tick as the plugin saw it.
  chain_set division_in 1
  chain_start_recording "$CHAIN_LOGS/outputs-$bpm.wav"
  chain_start_transport

  live_readings "$bpm" 2 "$bpm BPM: "
  sleep 1
  chain_stop_recording

  report=$(chain_report) || chain_fail "cannot measure the recording"
  echo "$report"
  local frames gate_frames expected_pulses rolls=$LIVE_ROLLS rolled_frames
  rolled_frames=$(chain_rolled_frames)
  frames=$(echo "$report" | sed -n 's/^frames=\([0-9]*\).*/\1/p')
  gate_frames=$(field 0 high)
  expected_pulses=$(awk -v g="$gate_frames" -v t="$CHAIN_TICK_FRAMES" 'BEGIN { printf "%d", g / t }')

  check "$bpm BPM: the gate is high once per roll, $rolls rolls" [ "$(field 0 runs)" -eq $rolls ]
  check "$bpm BPM: the gate falls after the last Stop" [ "$(field 0 last)" -lt $((frames - CHAIN_RATE / 2)) ]
  # The gate changes at the block that holds the message: a block at each end.
  check "$bpm BPM: the gate was high as long as the source's transport rolled, $rolled_frames frames" \
    within "$gate_frames" "$rolled_frames" $((rolls * 2 * CHAIN_PERIOD))
  check "$bpm BPM: one trigger per Start and Continue" [ "$(field 1 runs)" -eq $rolls ]
  check "$bpm BPM: triggers last 48 frames" [ "$(field 1 shortest)" -eq 48 -a "$(field 1 longest)" -eq 48 ]
  check "$bpm BPM: pulses last 49 frames" [ "$(field 2 shortest)" -eq 49 -a "$(field 2 longest)" -eq 49 ]
  check "$bpm BPM: one pulse per tick at division_in 1" within "$(field 2 spacing_mode)" "$CHAIN_TICK_FRAMES" 1
  # Each roll may begin and end a tick short.
  check "$bpm BPM: $(field 2 runs) pulses for about $expected_pulses ticks rolled" \
    within "$(field 2 runs)" "$expected_pulses" $((rolls + 1))
  chain_stop
}

run_at 125
run_at 90
checks_end "live chain"
