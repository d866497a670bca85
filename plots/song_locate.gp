# Draws a locate with position_in off and on; called by make_plots.sh with
# `data` and `out` set, on the renders of song_locate.sh.
set terminal pngcairo size 1000,340 font "sans,10"
set datafile separator ","
set output out."/song_locate.png"
set title "division\\_in 96 at 120 BPM in 4/4: Start, Stop, a pointer to bar 3 beat 2, Continue"
set xlabel "seconds"
set xrange [-0.05:7]
set yrange [-0.3:3.5]
set ytics ("ticks" 0.4, "clock\\_out,\nposition\\_in off" 1.4, "clock\\_out,\nposition\\_in on" 2.4)
set grid noytics
unset key
set object 1 rect from 2.3,-0.3 to 3.0,3.5 fc rgb "#eeeeee" fs solid noborder behind
set label 1 "stopped; pointer:\nbar 3 beat 2" at 2.65,1.9 center
rise(signal, base) = (strcol(3) eq signal && $4 == 1) ? base : NaN
plot data."/song_bars.csv" using 1:(-0.3):(0):(3.6) with vectors nohead dt 2 lc "gray40", \
     data."/song_bars.csv" using 1:(3.3):2 with labels, \
     data."/song_ticks.csv" using 2:(rise("clock_out", 0)):(0):(0.8) with vectors nohead lc "gray50", \
     data."/song_off.csv" using 2:(rise("clock_out", 1)):(0):(0.8) with vectors nohead lw 2 lc "dark-red", \
     data."/song_on.csv" using 2:(rise("clock_out", 2)):(0):(0.8) with vectors nohead lw 2 lc "blue"
