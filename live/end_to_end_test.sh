#!/usr/bin/env bash
# The live chain with assertions: bpm_out locks within 0.05 BPM of the
# clock, stays there, and holds it after a silent stop and a Continue; the
# recorded gate, triggers and pulses (one per tick, at division_in 1) match
# how the transport was driven (Start, Stop, Continue, Stop). At 125 and 90
# BPM at 48 kHz, and at 90 BPM at 44.1 kHz. Then a source that sends no
# Start or Continue, as jack_midi_clock beside a JACK timebase master
# resumes: its ticks stop and come again with no Continue, and bpm_out holds
# all the same. And with follow_in on, jack_midi_clock following
# jack_transport's timebase: bpm_out reads a change of its tempo from 97 to
# 140 BPM while rolling within 1.5 s; and, from a jack_midi_clock that
# jitters every interval, it keeps close to the tempo the source really
# sent since its Start (32 beats at most), while grid_in puts clock_out's pulses on
# the ticks that wandering clock sent, none late; switching grid_in and
# follow_in while it runs counts no tick twice and skips none; with
# offset_in at -10 and +10 ms the pulses lie on its ticks moved by the
# offset. The readings decide;
# what disturbed the clock on its way to the plugin only explains readings
# outside the bound (checks.sh).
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

# Starts the chain at $1 BPM at the rate $2, jack_midi_clock given the
# options after them, reads the lock and the restart and records the
# outputs; each check is described after the prefix $what.
roll_chain() {
  local bpm=$1
  CHAIN_RATE=$2
  what="$bpm BPM at $CHAIN_RATE Hz: "
  chain_clock_spacing "$bpm" 1 # division_in is set to 1 below
  CHAIN_CLIENTS=(jack_midi_clock tavrin)
  LIVE_ROLLS=0
  chain_start_server
  chain_start_clock "$bpm" "${@:3}"
  chain_start_host
  # A pulse on every tick: the recording shows every tick as the plugin saw it.
  chain_set division_in 1
  chain_start_recording "$CHAIN_LOGS/record-$bpm-$CHAIN_RATE.txt"
  chain_start_transport

  live_readings "$bpm" 2 "$what"
  sleep 1
  chain_stop_recording
  chain_report || chain_fail "cannot measure the recording"
}

# The record of a source that sends Start, Continue and Stop.
run_at() {
  roll_chain "$1" "$2"
  judge_record transport --rolls "$LIVE_ROLLS" --division 1 --block "$CHAIN_PERIOD" \
    --what "$what"
}

# jack_midi_clock --no-transport: ticks while the transport rolls, a Stop
# when it stops, and no Start or Continue, so the restart's first tick comes
# after 2 s of silence with nothing to announce it.
run_resuming_at() {
  roll_chain "$1" "$2" --no-transport
  judge_record resume --rolls "$LIVE_ROLLS" --division 1 --block "$CHAIN_PERIOD" \
    --what "$what"
}

# jack_midi_clock on jack_transport's timebase, at $1 BPM at the rate $3
# with follow_in on: the lock, then the timebase's tempo changed to $2 while
# the transport rolls.
run_changing_at() {
  local bpm=$1 to=$2
  CHAIN_RATE=$3
  what="$bpm to $to BPM at $CHAIN_RATE Hz, follow_in on: "
  chain_clock_spacing "$bpm" 1
  CHAIN_CLIENTS=(jack_midi_clock tavrin)
  LIVE_ROLLS=0
  chain_start_server
  CHAIN_TEMPO=timebase chain_start_clock "$bpm"
  chain_start_host
  chain_set division_in 1
  chain_set follow_in 1
  chain_start_recording "$CHAIN_LOGS/record-change-$CHAIN_RATE.txt"
  chain_start_transport
  chain_transport master "tempo $bpm"
  live_lock "$bpm" "$what"
  live_change "$bpm" "$to" "$what"
  roll_stop
  sleep 1
  chain_stop_recording
}

# The chain with jack_midi_clock at $1 BPM and its jitter at $2 %, each
# interval off so that the phase wanders: no nominal spacing of ticks or
# pulses, as the source's intervals are off on purpose.
start_wandering_chain() {
  CHAIN_TICK_FRAMES='' CHAIN_PULSE_FRAMES=''
  CHAIN_CLIENTS=(jack_midi_clock tavrin)
  LIVE_ROLLS=0
  chain_start_server
  chain_start_clock "$1" --jitter-level "$2"
  chain_start_host
}

# jack_midi_clock at $1 BPM at the rate $2 with its jitter at $3 %, each
# interval off so that the phase wanders, follow_in and grid_in on, and a
# pulse every six ticks: twelve seconds of readings from eight beats on,
# and the pulses, judged against the ticks it sent.
run_steady_at() {
  local bpm=$1 readings=$CHAIN_LOGS/steady-readings.txt
  CHAIN_RATE=$2
  what="$bpm BPM with jack_midi_clock's jitter at $3 % at $CHAIN_RATE Hz, follow_in and grid_in on: "
  start_wandering_chain "$bpm" "$3"
  chain_set follow_in 1
  chain_set grid_in 1
  chain_set division_in 6
  chain_start_recording "$CHAIN_LOGS/record-steady-$CHAIN_RATE.txt"
  chain_start_transport
  : >"$readings"
  live_roll start
  chain_mark
  sleep 4
  for _ in $(seq 24); do live_read "$readings"; done
  roll_stop
  sleep 1
  chain_stop_recording
  judge_record steady --readings "$readings" --bound 0.25 --what "$what"
  judge_record grid --division 6 --what "$what"
}

# jack_midi_clock at $1 BPM at the rate $2 with its jitter at $3 %, a pulse
# every six ticks, and from eight beats on grid_in switched 24 times and
# follow_in 8, each at its own moments of the beat: the pulses come every
# six ticks the source sent, none counted twice or skipped at a switch.
run_switching_at() {
  local bpm=$1 grid=0 follow=0 i
  CHAIN_RATE=$2
  what="$bpm BPM with jack_midi_clock's jitter at $3 % at $CHAIN_RATE Hz, grid_in and follow_in switched: "
  start_wandering_chain "$bpm" "$3"
  chain_set division_in 6
  chain_start_recording "$CHAIN_LOGS/record-switching-$CHAIN_RATE.txt"
  chain_start_transport
  live_roll start
  chain_mark
  sleep 4
  for i in $(seq 24); do
    grid=$((1 - grid))
    chain_set grid_in "$grid"
    sleep 0.23
    if [ $((i % 3)) -eq 0 ]; then
      follow=$((1 - follow))
      chain_set follow_in "$follow"
    fi
    sleep 0.19
  done
  roll_stop
  sleep 1
  chain_stop_recording
  judge_record switch --division 6 --what "$what"
}

# jack_midi_clock at $1 BPM at the rate $2 with its jitter at $3 %, grid_in
# on, a pulse every six ticks, and offset_in at $4 ms: from eight beats
# on, the pulses lie on the ticks it sent moved by the offset.
run_offset_at() {
  CHAIN_RATE=$2
  what="$1 BPM with jack_midi_clock's jitter at $3 % at $CHAIN_RATE Hz, grid_in on, offset_in $4 ms: "
  start_wandering_chain "$1" "$3"
  chain_set grid_in 1
  chain_set division_in 6
  chain_set offset_in "$4"
  chain_start_recording "$CHAIN_LOGS/record-offset$4-$CHAIN_RATE.txt"
  chain_start_transport
  live_roll start
  chain_mark
  sleep 9
  roll_stop
  sleep 1
  chain_stop_recording
  judge_record grid --division 6 --offset "$4" --what "$what"
}

checks_judged run_at 125 48000
checks_judged run_at 90 48000
checks_judged run_at 90 44100
checks_judged run_resuming_at 125 48000
checks_judged run_changing_at 97 140 48000
checks_judged run_steady_at 120 48000 5
checks_judged run_switching_at 120 48000 5
checks_judged run_offset_at 120 48000 5 -10
checks_judged run_offset_at 120 48000 5 10
checks_end "live chain"
