# Draws how far clock_out's pulses lie from the clock's true grid, on the
# ticks' own frames and with grid_in on; called by make_plots.sh with `data`
# and `out` set, on the distances it wrote.
set terminal pngcairo size 1000,420 font "sans,10"
set datafile separator ","
set output out."/pulse_grid.png"
set title "division\\_in 6 at 120 BPM under ±2 ms of jitter, one tick lost at 10 s: each pulse's distance from the clock's true grid"
set xlabel "seconds"
set ylabel "milliseconds"
set xrange [0:20]
set yrange [-4:24]
set grid
set key top left
plot data."/grid0_errors.csv" using 1:2 with points pt 7 ps 0.5 lc "gray50" title "on the ticks' frames (grid\\_in off)", \
     data."/grid1_errors.csv" using 1:2 with linespoints pt 7 ps 0.5 lw 2 lc "dark-red" title "on the grid (grid\\_in on)"
