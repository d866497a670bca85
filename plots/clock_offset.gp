# Draws clock_out's pulses with offset_in at -10 and +10 ms against the
# ticks, under ±1 ms of jitter; called by make_plots.sh with `data` and
# `out` set.
set terminal pngcairo size 1000,340 font "sans,10"
set datafile separator ","
set output out."/clock_offset.png"
set title "division\\_in 6 at 120 BPM, ticks within ±1 ms: the pulses with offset\\_in -10, 0 and +10 ms"
set xlabel "seconds"
set xrange [10.0:10.4]
set yrange [-0.3:4.5]
set ytics ("ticks" 0.4, "offset\\_in -10" 1.4, "grid\\_in on,\noffset\\_in 0" 2.4, "offset\\_in +10" 3.4)
set grid noytics
unset key
rise(signal, base) = (strcol(3) eq signal && $4 == 1) ? base : NaN
# Where every sixth tick was due, the one each pulse stands for.
due(k) = 0.01 + (6 * k - 1) / 48.0
set for [k=81:83] arrow from due(k), -0.3 to due(k), 4.4 nohead dt 2 lc "gray40" back
plot data."/offset_ticks.csv" using 2:(rise("clock_out", 0)):(0):(0.8) with vectors nohead lc "gray50", \
     data."/offset-10.csv" using 2:(rise("clock_out", 1)):(0):(0.8) with vectors nohead lw 2 lc "dark-red", \
     data."/offset0.csv" using 2:(rise("clock_out", 2)):(0):(0.8) with vectors nohead lw 2 lc "black", \
     data."/offset10.csv" using 2:(rise("clock_out", 3)):(0):(0.8) with vectors nohead lw 2 lc "blue"
