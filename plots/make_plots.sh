#!/usr/bin/env bash
# Renders the standard scenarios through tavrin-render and draws them with
# gnuplot into docs/plots/; writes the tracking table to docs/tracking-table.md,
# where the pulses fall at each division to docs/pulse-phase-table.md, where
# they fall against the clock's grid to docs/pulse-grid-table.md, how the
# recorded sources read to docs/records-table.md, and the
# presets' figures to docs/presets-table.md, and copies the tables into the
# Markdown files that show them (includes.sh). Given OUT_DIR, it writes
# there instead, plots/ and the tables, and copies nothing.
#   plots/make_plots.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$(cd "${1:?usage: make_plots.sh BUILD_DIR [OUT_DIR]}" && pwd)
docs=${2:-$top/docs}
data=${2:+$2/data}
data=${data:-$build/plots}
out=$docs/plots
mkdir -p "$data" "$out"
rm -f "$data"/*.csv
render() { "$build/render/tavrin-render" --bundle "$build/lv2/tavrin.lv2" "$@"; }

for w in 1 6 20; do
  render --bpm 120 --jitter 1 --seed 3 --duration 60 --bandwidth "$w" --output "$data/jitter_w$w.csv"
  render --bpm 125 --step 10 120 --duration 40 --bandwidth "$w" --output "$data/step_w$w.csv"
  render --bpm 120 --jitter 1 --seed 3 --pause 60 2 --duration 75 --bandwidth "$w" --output "$data/restart_w$w.csv"
  render --bpm 120 --jitter 1 --seed 3 --pause 60 2 none --duration 75 --bandwidth "$w" --output "$data/resume_w$w.csv"
done
for follow in 0 1; do
  for w in 6 20; do
    render --bpm 97 --step 10 140 --jitter 1 --seed 3 --duration 30 --bandwidth "$w" --follow "$follow" \
      --output "$data/follow${follow}_w$w.csv"
  done
  render --bpm 120 --jitter 2 --seed 3 --duration 30 --follow "$follow" --output "$data/follow${follow}_jitter.csv"
  render --bpm 120 --jitter 1 --seed 3 --lose 10 --double 20 --duration 30 --follow "$follow" \
    --output "$data/follow${follow}_lost.csv"
  render --bpm 97 --ramp 10 14 140 --ramp 24 40 97 --duration 50 --follow "$follow" --output "$data/follow${follow}_ramp.csv"
  render --bpm 140 --ramp 1.5 17.5 97 --duration 24 --follow "$follow" --output "$data/follow${follow}_early_ramp.csv"
  render --bpm 120 --step 10 121 --jitter 1 --seed 1 --duration 25 --follow "$follow" \
    --output "$data/follow${follow}_small_step.csv"
done
# Each pulse's distance from the clock's true grid, its (6n)th tick from 0.01 s on.
for grid in 0 1; do
  render --bpm 120 --jitter 2 --seed 3 --lose 10 --division 6 --grid "$grid" --duration 20 --csv edges \
    --output "$data/grid${grid}_pulses.csv"
  awk -F, '$3 == "clock_out" && $4 == 1 { n++; printf "%s,%.4f\n", $2, ($1 - (0.01 + (6 * n - 1) / 48) * 48000) / 48 }' \
    "$data/grid${grid}_pulses.csv" >"$data/grid${grid}_errors.csv"
done
# The pulses moved by offset_in against the ticks they stand for, under ±1 ms.
for offset in 0 -10 10; do
  render --bpm 120 --jitter 1 --seed 3 --division 6 --grid 1 --offset "$offset" --duration 11 --csv edges \
    --output "$data/offset${offset}.csv"
done
render --bpm 120 --jitter 1 --seed 3 --division 1 --duration 11 --csv edges --output "$data/offset_ticks.csv"
render --bpm 120 --lose 10 --duration 30 --output "$data/lost.csv"
render --bpm 120 --double 10 --duration 30 --output "$data/doubled.csv"
render --bpm 120 --division 6 --start 0.48 --stop 0.98 --duration 1.2 --csv frames --output "$data/transport.csv"

"$here/pulse_phase.sh" "$build" "$data" "$docs/pulse-phase-table.md"
"$here/song_locate.sh" "$build" "$data"

gnuplot -e "data='$data'; out='$out'" "$here/tracking.gp"
gnuplot -e "data='$data'; out='$out'" "$here/pulse_phase.gp"
gnuplot -e "data='$data'; out='$out'" "$here/song_locate.gp"
gnuplot -e "data='$data'; out='$out'" "$here/clock_offset.gp"
gnuplot -e "data='$data'; out='$out'" "$here/pulse_grid.gp"
# What the plots are drawn from, the renders and the scripts: what the check
# of the generated files holds them to, where another gnuplot or cairo
# would draw other bytes from the same.
(cd "$data" && sha256sum ./*.csv) >"$out/drawn-from.sha256"
(cd "$here" && sha256sum ./*.gp) >>"$out/drawn-from.sha256"
render --table --output "$docs/tracking-table.md"
render --pulse-table --output "$docs/pulse-grid-table.md"
render --record-table "$top/tests/fixtures/records" --output "$docs/records-table.md"
"$here/presets_table.sh" "$top/bundle/presets.ttl.in" "$docs/tracking-table.md" >"$docs/presets-table.md"
if [ -z "${2:-}" ]; then
  "$here/includes.sh" "$top/README.md" "$top"/docs/*.md
fi
echo "plots in $out, tables in $docs"
