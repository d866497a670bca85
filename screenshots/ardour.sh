#!/usr/bin/env bash
# Screenshots of Ardour's GUI with the clock track, from a real run: Debian's
# Ardour 7 under Xvfb with openbox, on a private JACK server (dummy
# backend), driven by xdotool as a person would click, each picture taken
# with ImageMagick's import. It walks a first run (the welcome wizard, the
# session dialog, Audio/MIDI Setup), adds the track with "MIDI Clock
# Follower (tavrin)" in Add Track/Bus/VCA, feeds it a 97 BPM clock, rolls,
# and opens the plugin's generic editor. Ardour's configuration goes to a
# temporary folder.
#   screenshots/ardour.sh BUILD_DIR [OUT_DIR]    (OUT_DIR: docs/screenshots)
# The clicks are at fixed places on a 1280x1024 screen: a new Ardour that
# lays its windows out otherwise needs them measured again.
set -u
here=$(cd "$(dirname "$0")" && pwd)
CHAIN_BUILD=$(cd "${1:?usage: screenshots/ardour.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$here/../docs/screenshots}
"$here/../deps/ensure" "$here/../deps/screenshot-packages" || exit 1
CHAIN_SERVER=${CHAIN_SERVER:-tavrin-screenshots}
CHAIN_LOGS=$(mktemp -d)
. "$here/../live/chain.sh"
trap 'chain_stop; rm -rf "$CHAIN_LOGS"' EXIT
chain_stop_on_interrupt
mkdir -p "$out"

click() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep "${4:-1.5}"; }
shot() { import -window root -crop "$2" +repage "$out/$1.png"; echo "wrote $out/$1.png"; }
wait_window() { # wait_window TITLE_REGEX: up to 60 s
  local deadline=$((SECONDS + 60))
  until xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || chain_fail "no window \"$1\" within 60 s"
    sleep 0.5
  done
  sleep 2
}

chain_start_server
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$CHAIN_LOGS/display" >"$CHAIN_LOGS/xvfb.log" 2>&1 &
CHAIN_PIDS+=($!)
until [ -s "$CHAIN_LOGS/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$CHAIN_LOGS/display")
openbox >"$CHAIN_LOGS/openbox.log" 2>&1 &
CHAIN_PIDS+=($!)

export HOME=$CHAIN_LOGS/home XDG_CONFIG_HOME=$CHAIN_LOGS/home/config
export XDG_CACHE_HOME=$CHAIN_LOGS/home/cache XDG_DATA_HOME=$CHAIN_LOGS/home/data
# As the README installs it for one user; the plugin beside the system's.
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$CHAIN_BUILD/ardour/tavrin_clock_track.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
export LV2_PATH=$CHAIN_BUILD/lv2:/usr/lib/lv2
ardour </dev/null >"$CHAIN_LOGS/ardour.log" 2>&1 &
CHAIN_PIDS+=($!)

echo "first run: welcome wizard"
wait_window '^Ardour$'
click 862 701 # Forward
click 862 701 # Forward
click 862 701 # Apply
echo "session dialog: a new session named clock"
wait_window '^Session Setup$'
click 686 729 1 0.3
xdotool key ctrl+a type --delay 30 clock
click 831 777 # Open
echo "Audio/MIDI Setup: JACK, already running"
wait_window '^Audio/MIDI Setup$'
click 650 391 # Audio System
click 600 413 # JACK
click 927 692 1 10 # Connect to JACK
# Ardour warns of the locked-memory limit in a dialog at the pointer.
click 835 730 1 0.5 # Do not show this window again
click 1094 772 # OK

echo "Track > Add Track, Bus or VCA...: MIDI Clock Follower (tavrin)"
click 218 32
click 292 53
wait_window '^Add Track/Bus/VCA$'
click 117 189
shot ardour-add-track 732x512+0+0
click 664 481 1 4 # Add and Close

# A 97 BPM clock into the track, in place of the virtual keyboard:
# jack_midi_clock, rolled by the JACK transport, so that the tempo read is
# not the 120 BPM a new instance starts from.
chain_start_clock 97
chain_start_transport
chain_connect jack_midi_clock:mclk_out "ardour:Clock/midi_in 1" || chain_fail "cannot connect the clock"
jack_disconnect "ardour:x-virtual-keyboard" "ardour:Clock/midi_in 1" 2>/dev/null
echo "the track's outputs, as JACK has them:"
jack_lsp -c | awk '/^[^ ]/ { track = /^ardour:Clock\/audio_out / } track'

echo "Window > Mixer, roll, and the plugin's generic editor"
# The whole height of the screen for the editor window, so that the
# strip shows its output button.
xdotool windowsize "$(xdotool search --onlyvisible --name ' - Ardour$' | head -1)" 1280 1010
sleep 1
xdotool key alt+m
sleep 2
chain_transport play
sleep 5
shot ardour-mixer-strip 400x1024+0+0
xdotool mousemove 320 207 click --repeat 2 --delay 80 1 # the plugin, double-clicked
sleep 4
shot ardour-generic-editor 640x490+0+0
