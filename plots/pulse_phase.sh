#!/usr/bin/env bash
# Where clock_out's pulses fall against the beat, from tavrin-render: a
# fresh instance at 120 BPM (a tick every 1000 frames), a Start just before
# the first tick, and, for the second roll, a Stop in the middle of the
# third beat (60 ticks in), a silent half second and a Start. Writes the
# data for pulse_phase.png and the table of where the first pulse falls at
# every division of the bundle's scale points.
#   plots/pulse_phase.sh BUILD_DIR DATA_DIR TABLE
set -euo pipefail
build=$1 data=$2 table=$3
render() {
  "$build/render/tavrin-render" --bundle "$build/lv2/tavrin.lv2" --bpm 120 --start 0.005 --csv edges "$@"
}
second_roll=(--pause 1.255 0.5) # its first tick, the first beat, comes at 1.76 s

# The time of clock_out's first pulse after $1 seconds in the render $2.
first_pulse() { awk -F, -v after="$1" '$3 == "clock_out" && $4 == 1 && $2 > after { print $2; exit }' "$2"; }

# The ticks (clock_out at division_in 1), the beats (the first tick after a
# Start and every 24th after it), and what a divider downstream makes of the
# ticks when start_out resets it: a pulse on its 1st, 25th, 49th ... tick.
render "${second_roll[@]}" --duration 2.6 --division 1 --output "$data/phase_ticks.csv"
render "${second_roll[@]}" --duration 2.6 --division 24 --output "$data/phase_24.csv"
awk -F, '$3 == "start_out" && $4 == 1 { since_start = 0 }
         $3 == "clock_out" && $4 == 1 && since_start++ % 24 == 0 { printf "%s,beat %d\n", $2, since_start / 24 + 1 }' \
  "$data/phase_ticks.csv" >"$data/phase_beats.csv"

# Counted in ticks from the Start: tick 1 is the first beat.
tick_of() { awk -v t="$1" -v from="$2" 'BEGIN { printf "%d", (t - from) * 48 + 1.5 }'; }
{
  echo "| division_in | first pulse after a fresh Start | first pulse after a Stop 60 ticks in, then a Start |"
  echo "|---|---|---|"
  sed -n 's/.*rdfs:label "\([^"]*\)" ; rdf:value \([0-9]*\) ].*/\2 \1/p' "$(dirname "$0")/../bundle/tavrin.ttl.in" |
  while read -r division label; do
    render --duration 10 --division "$division" --output "$data/phase_fresh.csv"
    render "${second_roll[@]}" --duration 10 --division "$division" --output "$data/phase_again.csv"
    fresh=$(first_pulse 0 "$data/phase_fresh.csv")
    again=$(first_pulse 1.755 "$data/phase_again.csv")
    printf '| %s (%s) | tick %s | tick %s |\n' "$division" "$label" \
      "$(tick_of "$fresh" 0.01)" "$(tick_of "$again" 1.76)"
  done
} >"$table"
