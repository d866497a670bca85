#!/usr/bin/env bash
# The plugin live: a private JACK server, a MIDI clock source, jalv hosting
# tavrin, the transport rolled, stopped and rolled again; then the recorded
# CV outputs measured. About 20 seconds; Ctrl-C stops everything it started.
#   live/demo.sh BUILD_DIR [BPM]
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: demo.sh BUILD_DIR [BPM]}" && pwd)
bpm=${2:-125}
CHAIN_SERVER=tavrin-demo
CHAIN_LOGS=$(mktemp -d)
. "$here/chain.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt

say() { echo "$(chain_clock)  $*"; }

# Reads bpm_out once a second, $1 times; a reading that follows a clock
# disturbed on its way to the plugin says what disturbed it.
readings=0 disturbed_readings=0
report_tempo() {
  local n
  chain_mark
  for ((n = 0; n < $1; n++)); do
    sleep 1
    chain_read_bpm
    readings=$((readings + 1))
    chain_disturbance
    if [ -n "$CHAIN_DISTURBANCE" ]; then
      say "bpm_out $(printf '%.3f' "$CHAIN_BPM")  (disturbed: $CHAIN_DISTURBANCE)"
      disturbed_readings=$((disturbed_readings + 1))
      chain_mark
    else
      say "bpm_out $(printf '%.3f' "$CHAIN_BPM")"
    fi
  done
}

chain_clock_spacing "$bpm" 24 # the plugin's default division
CHAIN_CLIENTS=(jack_midi_clock tavrin)
chain_start_server
if [ "$CHAIN_JACK" = pipewire ]; then
  echo "tavrin live: PipeWire running the JACK clients ($CHAIN_RATE Hz, $CHAIN_PERIOD-frame blocks)"
else
  echo "tavrin live: JACK server \"$CHAIN_SERVER\" (dummy backend, $CHAIN_RATE Hz, $CHAIN_PERIOD-frame blocks)"
fi
chain_start_clock "$bpm"
chain_start_host
chain_read_bpm
say "jack_midi_clock sends a $bpm BPM clock to tavrin in jalv; bpm_out $(printf '%.3f' "$CHAIN_BPM") before any tick"
chain_start_recording "$CHAIN_LOGS/record.txt"
chain_start_transport

chain_transport "locate 0" play
say "transport rolls: Start, running_out goes to 1"
report_tempo 5
chain_transport stop
say "transport stops: Stop, running_out goes to 0; jack_midi_clock stops ticking too"
sleep 2
chain_transport "locate 0" play
say "transport rolls again: Start; its first tick restarts the loop's phase, so the tempo holds"
report_tempo 5
chain_transport stop
say "transport stops"
sleep 1
chain_stop_recording

chain_report | awk -v rate="$CHAIN_RATE" -v bpm="$bpm" -v clock="$(chain_clock)" \
  -v readings="$readings" -v disturbed="$disturbed_readings" '
  /^frames=/ { split($1, f, "="); seconds = f[2] / rate }
  /^channel=0/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); g[kv[1]] = kv[2] } }
  /^channel=1/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); s[kv[1]] = kv[2] } }
  /^channel=2/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); c[kv[1]] = kv[2] } }
  END {
    printf "%s recorded the CV outputs for %.1f s:\n", clock, seconds
    printf "  running_out: %d runs of 1.0, %.2f s in all\n", g["runs"], g["high"] / rate
    printf "  start_out:   %d triggers, %d to %d frames long\n", s["runs"], s["shortest"], s["longest"]
    printf "  clock_out:   %d pulses, %d to %d frames long, mostly %d frames apart (a beat at %s BPM is %.0f)\n",
           c["runs"], c["shortest"], c["longest"], c["spacing_mode"], bpm, rate * 60 / bpm
    if (disturbed == 0) print "  the clock reached tavrin whole before every reading"
    else printf "  %d of %d readings followed a clock disturbed on its way to tavrin (marked above)\n", disturbed, readings
  }'
