# Draws where clock_out's pulses fall against the beat; called by
# make_plots.sh with `data` and `out` set, on the renders of pulse_phase.sh.
set terminal pngcairo size 1000,380 font "sans,10"
set datafile separator ","
set output out."/pulse_phase.png"
set title "division\\_in 24 at 120 BPM: the pulses after a fresh Start, and after a Stop in the middle of the third beat"
set xlabel "seconds"
set xrange [-0.05:2.6]
set yrange [-0.3:4.5]
set ytics ("ticks" 0.4, "start\\_out" 1.4, "clock\\_out" 2.4, "division\\_in 1 into a divider\nreset by start\\_out" 3.4)
set grid noytics
unset key
set object 1 rect from 1.255,-0.3 to 1.755,4.5 fc rgb "#eeeeee" fs solid noborder behind
set label 1 "stopped,\nno ticks" at 1.505,1.9 center
rise(signal, base) = (strcol(3) eq signal && $4 == 1) ? base : NaN
plot data."/phase_beats.csv" using 1:(-0.3):(0):(4.4) with vectors nohead dt 2 lc "gray40", \
     data."/phase_beats.csv" using 1:(4.3):2 with labels, \
     data."/phase_ticks.csv" using 2:(rise("clock_out", 0)):(0):(0.8) with vectors nohead lc "gray50", \
     data."/phase_24.csv" using 2:(rise("start_out", 1)):(0):(0.8) with vectors nohead lw 2 lc "dark-green", \
     data."/phase_24.csv" using 2:(rise("clock_out", 2)):(0):(0.8) with vectors nohead lw 2 lc "dark-red", \
     data."/phase_beats.csv" using 1:(3):(0):(0.8) with vectors nohead lw 2 lc "blue"
