#!/usr/bin/env bash
# The live chain with assertions, at two tempi: bpm_out locks within 0.05
# BPM of the clock, stays there, and holds it after a silent stop and a
# Continue; the recorded gate, triggers and pulses match how the transport
# was driven (Start, Stop, Continue, Stop).
#   live/end_to_end_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: end_to_end_test.sh BUILD_DIR}" && pwd)
CHAIN_SERVER=tavrin-test
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt
failures=0

check() { # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "not ok: $what"
    failures=$((failures + 1))
  fi
}
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", b - a }'; }
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(a - b <= d && b - a <= d) }'; }
field() { echo "$report" | grep "^channel=$1 " | tr ' ' '\n' | sed -n "s/^$2=//p"; }

run_at() {
  local bpm=$1 recording=$CHAIN_LOGS/outputs-$1.wav
  local beat_frames=$((CHAIN_RATE * 60 / bpm))
  local tick_frames=$((CHAIN_RATE * 60 / bpm / 24)) source=$CHAIN_LOGS/source-$1.txt
  chain_start_server
  chain_start_clock "$bpm"
  chain_start_source_record "$source"
  chain_start_host
  chain_start_recording "$recording"

  # Each roll is timed from just before the command that starts it to just
  # before the one that stops it, so both ends carry the same delay.
  local rolled_from rolled=0
  rolled_from=$(date +%s.%N)
  chain_transport "locate 0" play # Start
  # The lock: six readings in a row, 3 s, within 0.05 BPM, from 2 s on; 20 s at the most.
  local locked="" readings="" streak=0
  while [ $streak -lt 6 ] && [ "$(seconds_since "$rolled_from")" -lt 20 ]; do
    sleep 0.5
    chain_read_bpm
    readings="$readings $CHAIN_BPM"
    if [ "$(seconds_since "$rolled_from")" -ge 2 ] && within "$CHAIN_BPM" "$bpm" 0.05; then
      [ $streak -eq 0 ] && locked=$CHAIN_BPM
      streak=$((streak + 1))
    else
      streak=0
    fi
  done
  rolled=$(awk -v a="$rolled_from" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')

  # The restart: a stop of 2 s, in which jack_midi_clock sends nothing, then
  # Continue; bpm_out must hold the clock's tempo at every reading. A tick
  # that the source itself lost dips the estimate, as designed; when the
  # source's own record shows one, the restart is rolled again, twice at most.
  local attempt restart_readings outside source_faults=""
  for attempt in 1 2 3; do
    chain_transport stop
    sleep 2
    rolled_from=$(date +%s.%N)
    chain_transport play # Continue, from where it stopped
    restart_readings="" outside=0
    for _ in 1 2 3 4 5 6; do
      sleep 0.5
      chain_read_bpm
      restart_readings="$restart_readings $CHAIN_BPM"
      within "$CHAIN_BPM" "$bpm" 0.05 || outside=$((outside + 1))
    done
    rolled=$(awk -v r="$rolled" -v a="$rolled_from" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", r + b - a }')
    source_faults=$(chain_source_faults "$source" "$tick_frames")
    [ -z "$source_faults" ] && break
    echo "note: $bpm BPM: after Continue the clock source lost or doubled a tick (its own record shows" \
         "intervals of $source_faults frames against $tick_frames); read:$restart_readings; rolling again"
  done
  chain_transport stop
  sleep 1
  chain_stop_recording "$recording"
  local rolls=$((1 + attempt))

  report=$("$CHAIN_BUILD/live/signal_report" "$recording") || chain_fail "cannot measure the recording"
  echo "$report"
  local frames gate_frames expected_pulses
  frames=$(echo "$report" | sed -n 's/^frames=\([0-9]*\).*/\1/p')
  gate_frames=$(field 0 high)
  expected_pulses=$(awk -v g="$gate_frames" -v b="$beat_frames" 'BEGIN { printf "%d", g / b }')

  check "$bpm BPM: bpm_out locked at $locked and stayed within 0.05 BPM (read:$readings)" [ $streak -ge 6 ]
  check "$bpm BPM: after a 2 s silent stop and Continue, bpm_out stayed within 0.05 BPM (read:$restart_readings)" \
    [ $outside -eq 0 ]
  check "$bpm BPM: the clock source sent an even clock after the last Continue" [ -z "$source_faults" ]
  check "$bpm BPM: the gate is high once per roll, $rolls rolls" [ "$(field 0 runs)" -eq $rolls ]
  check "$bpm BPM: the gate falls after the last Stop" [ "$(field 0 last)" -lt $((frames - CHAIN_RATE / 2)) ]
  check "$bpm BPM: the gate was high as long as the transport rolled, ${rolled} s" \
    within "$gate_frames" "$(awk -v r="$rolled" -v rate="$CHAIN_RATE" 'BEGIN { printf "%d", r * rate }')" \
    "$CHAIN_RATE"
  check "$bpm BPM: one trigger per Start and Continue" [ "$(field 1 runs)" -eq $rolls ]
  check "$bpm BPM: triggers last 48 frames" [ "$(field 1 shortest)" -eq 48 -a "$(field 1 longest)" -eq 48 ]
  check "$bpm BPM: pulses last 49 frames" [ "$(field 2 shortest)" -eq 49 -a "$(field 2 longest)" -eq 49 ]
  check "$bpm BPM: one pulse per beat" within "$(field 2 spacing_mode)" "$beat_frames" 1
  check "$bpm BPM: $(field 2 runs) pulses for about $expected_pulses beats rolled" \
    within "$(field 2 runs)" "$expected_pulses" 2
  chain_stop
}

run_at 125
run_at 90
if [ "$failures" -ne 0 ]; then
  chain_fail "$failures checks failed"
fi
echo "live chain: all checks passed"
