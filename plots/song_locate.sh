#!/usr/bin/env bash
# A locate, rendered with position_in off and on: 120 BPM in 4/4 (a bar
# every 2 s, 96 ticks), division_in 96, a Start just before the first
# tick, a Stop at 2.3 s, a Song Position Pointer of 36 sixteenths (bar 3
# beat 2) while stopped and no ticks, and a Continue at 3.0 s. Writes the
# data for song_locate.png, with the song's bar lines: the first tick
# after the Start is the song's first, the first after the Continue its
# 216th.
#   plots/song_locate.sh BUILD_DIR DATA_DIR
set -euo pipefail
build=$1 data=$2
render() {
  "$build/render/tavrin-render" --bundle "$build/lv2/tavrin.lv2" --bpm 120 --start 0.005 --pause 2.3 0.7 continue \
    --position 2.6 36 --duration 7 --csv edges "$@"
}
render --division 1 --output "$data/song_ticks.csv"
render --division 96 --song 0 --output "$data/song_off.csv"
render --division 96 --song 1 --output "$data/song_on.csv"
# The bar lines: song tick 0 at the first tick, then every 96 ticks of the
# song, which resumes at tick 216 with the first tick after the Continue.
awk -F, '$3 == "clock_out" && $4 == 1 {
           if (!started) { song = 0; started = 1 } else if ($2 > 3.0 && !resumed) { song = 216; resumed = 1 }
           if (song % 96 == 0) printf "%s,bar %d\n", $2, song / 96 + 1
           song++
         }' "$data/song_ticks.csv" >"$data/song_bars.csv"
