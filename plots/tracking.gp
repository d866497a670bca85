# Draws the tracking plots; called by make_plots.sh with `data` and `out` set.
set terminal pngcairo size 900,420 font "sans,10"
set datafile separator ","
set key top right
set grid
set xlabel "seconds"
set ylabel "bpm\\_out"

set output out."/jitter.png"
set title "120 BPM with ±1 ms of jitter: bpm\\_out for bandwidth\\_in 1, 6 and 20"
set yrange [117:123]
plot data."/jitter_w1.csv" using 2:3 every ::1 with lines lw 1 title "bandwidth\\_in 1", \
     data."/jitter_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6", \
     data."/jitter_w20.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 20"

set output out."/step.png"
set title "A step from 125 to 120 BPM at 10 s"
set yrange [118.5:126]
set xrange [5:40]
plot data."/step_w1.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 1", \
     data."/step_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6", \
     data."/step_w20.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 20", \
     120 with lines dt 2 lc "gray" notitle

set output out."/follow_jitter.png"
set title "120 BPM with ±2 ms of jitter (bandwidth\\_in 6): follow\\_in off, and on (a curve through the latest ticks)"
set yrange [118.5:121.5]
set xrange [0:30]
plot data."/follow0_jitter.csv" using 2:3 every ::1 with lines lw 1 title "follow\\_in off", \
     data."/follow1_jitter.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in on", \
     120 with lines dt 2 lc "gray" notitle

set output out."/follow_lost.png"
set title "120 BPM with ±1 ms of jitter, a tick lost at 10 s and one doubled at 20 s (bandwidth\\_in 6)"
set yrange [115:125]
plot data."/follow0_lost.csv" using 2:3 every ::1 with lines lw 1 title "follow\\_in off", \
     data."/follow1_lost.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in on", \
     120 with lines dt 2 lc "gray" notitle

set output out."/follow_ramp.png"
set title "97 to 140 BPM over 4 s from 10 s, back to 97 over 16 s from 24 s (bandwidth\\_in 6)"
set yrange [90:150]
set xrange [5:50]
plot data."/follow0_ramp.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in off", \
     data."/follow1_ramp.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in on", \
     (x < 10 ? 97 : x < 14 ? 97 + 43 * (x - 10) / 4 : x < 24 ? 140 : x < 40 ? 140 - 43 * (x - 24) / 16 : 97) \
       with lines dt 2 lc "gray" title "the clock"

set output out."/follow_early_ramp.png"
set title "140 to 97 BPM over 16 s from 1.5 s after the first tick (bandwidth\\_in 6)"
set yrange [90:145]
set xrange [0:24]
plot data."/follow0_early_ramp.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in off", \
     data."/follow1_early_ramp.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in on", \
     (x < 1.5 ? 140 : x < 17.5 ? 140 - 43 * (x - 1.5) / 16 : 97) with lines dt 2 lc "gray" title "the clock"

set output out."/follow_small_step.png"
set title "120 to 121 BPM at 10 s, ±1 ms of jitter (bandwidth\\_in 6): follow\\_in off and on"
set yrange [119:122.5]
set xrange [5:25]
plot data."/follow0_small_step.csv" using 2:3 every ::1 with lines lw 1 title "follow\\_in off", \
     data."/follow1_small_step.csv" using 2:3 every ::1 with lines lw 2 title "follow\\_in on", \
     (x < 10 ? 120 : 121) with lines dt 2 lc "gray" title "the clock"

set output out."/follow.png"
set title "97 to 140 BPM at 10 s, ±1 ms of jitter: follow\\_in off and on"
set yrange [90:160]
set xrange [8:22]
plot data."/follow0_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6, follow\\_in off", \
     data."/follow0_w20.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 20, follow\\_in off", \
     data."/follow1_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6, follow\\_in on", \
     data."/follow1_w20.csv" using 2:3 every ::1 with lines lw 2 dt 3 title "bandwidth\\_in 20, follow\\_in on", \
     140 with lines dt 2 lc "gray" notitle

set output out."/restart.png"
set title "120 BPM with ±1 ms of jitter; Stop at 60 s, no ticks for 2 s, then Start"
set yrange [118:122]
set xrange [55:75]
set object 1 rect from 60,118 to 62,122 fc rgb "#eeeeee" fs solid noborder behind
set label 1 "silent" at 61,121.6 center
plot data."/restart_w1.csv" using 2:3 every ::1 with lines lw 1 title "bandwidth\\_in 1", \
     data."/restart_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6", \
     data."/restart_w20.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 20"

set output out."/resume.png"
set title "120 BPM with ±1 ms of jitter; Stop at 60 s, no ticks for 2 s, then ticks again with no Start"
plot data."/resume_w1.csv" using 2:3 every ::1 with lines lw 1 title "bandwidth\\_in 1", \
     data."/resume_w6.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 6", \
     data."/resume_w20.csv" using 2:3 every ::1 with lines lw 2 title "bandwidth\\_in 20"
unset object 1
unset label 1

set output out."/lost_and_doubled.png"
set title "One lost tick and one doubled tick at 10 s in an even 120 BPM clock (bandwidth\\_in 6)"
set yrange [114:126]
set xrange [8:25]
plot data."/lost.csv" using 2:3 every ::1 with lines lw 2 title "one tick lost", \
     data."/doubled.csv" using 2:3 every ::1 with lines lw 2 title "one tick doubled", \
     120 with lines dt 2 lc "gray" notitle

set output out."/transport.png"
set terminal pngcairo size 900,520 font "sans,10"
set multiplot layout 2,1 title "Gate, trigger and divided clock (division\\_in 6) around Start at 0.48 s and Stop at 0.98 s"
unset title
set ylabel "signal"
set yrange [-0.2:3.4]
set ytics ("running\\_out" 0.5, "start\\_out" 1.7, "clock\\_out" 2.9)
set xrange [0.47:0.495]
set xlabel "seconds, around Start"
plot data."/transport.csv" using 2:($4 * 0.8) every ::1 with steps lw 2 title "running\\_out", \
     data."/transport.csv" using 2:($5 * 0.8 + 1.2) every ::1 with steps lw 2 title "start\\_out", \
     data."/transport.csv" using 2:($6 * 0.8 + 2.4) every ::1 with steps lw 2 title "clock\\_out"
set xrange [0.97:0.995]
set xlabel "seconds, around Stop"
replot
unset multiplot
