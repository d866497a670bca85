#!/usr/bin/env bash
# Renders the standard scenarios through tavrin-render and draws them with
# gnuplot into docs/plots/; writes the tracking table to docs/tracking-table.md
# and where the pulses fall at each division to docs/pulse-phase-table.md.
#   plots/make_plots.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$(cd "${1:?usage: make_plots.sh BUILD_DIR}" && pwd)
data=$build/plots
out=$top/docs/plots
mkdir -p "$data" "$out"
render() { "$build/render/tavrin-render" --bundle "$build/lv2/tavrin.lv2" "$@"; }

for w in 1 6 20; do
  render --bpm 120 --jitter 1 --seed 3 --duration 60 --bandwidth "$w" --output "$data/jitter_w$w.csv"
  render --bpm 125 --step 10 120 --duration 40 --bandwidth "$w" --output "$data/step_w$w.csv"
  render --bpm 120 --jitter 1 --seed 3 --pause 60 2 --duration 75 --bandwidth "$w" --output "$data/restart_w$w.csv"
  render --bpm 120 --jitter 1 --seed 3 --pause 60 2 none --duration 75 --bandwidth "$w" --output "$data/resume_w$w.csv"
done
render --bpm 120 --lose 10 --duration 30 --output "$data/lost.csv"
render --bpm 120 --double 10 --duration 30 --output "$data/doubled.csv"
render --bpm 120 --division 6 --start 0.48 --stop 0.98 --duration 1.2 --csv frames --output "$data/transport.csv"

"$here/pulse_phase.sh" "$build" "$data" "$top/docs/pulse-phase-table.md"

gnuplot -e "data='$data'; out='$out'" "$here/tracking.gp"
gnuplot -e "data='$data'; out='$out'" "$here/pulse_phase.gp"
render --table --output "$top/docs/tracking-table.md"
echo "plots in $out, tables in $top/docs/tracking-table.md and $top/docs/pulse-phase-table.md"
