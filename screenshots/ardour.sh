#!/usr/bin/env bash
# Screenshots of Ardour's GUI with the clock track, from a real run: Debian's
# Ardour 7 under Xvfb with openbox, on a private JACK server (dummy
# backend), driven by xdotool as a person would click, each picture taken
# with ImageMagick's import. It walks a first run (the welcome wizard, the
# session dialog, Audio/MIDI Setup), turns on Ardour's MIDI clock generator,
# adds the track with "MIDI Clock Follower (tavrin)" in Add Track/Bus/VCA,
# sets the tempo to 97 BPM, rolls, connects Ardour's clock to the track in
# the Routing Grid, and opens the plugin's generic editor: all in Ardour's
# GUI. Ardour's configuration goes to a temporary folder.
#   screenshots/ardour.sh BUILD_DIR [OUT_DIR]    (OUT_DIR: docs/screenshots)
# The clicks are at fixed places on a 1280x1024 screen, in a dialog from
# its corner: a new Ardour that lays its windows out otherwise needs them
# measured again.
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
# The visible window whose title matches $1; "" for Ardour's untitled one.
window() {
  if [ -n "$1" ]; then xdotool search --onlyvisible --name "$1" | head -1
  else
    local w
    for w in $(xdotool search --onlyvisible --class ardour); do
      [ -n "$(xdotool getwindowname "$w")" ] || { echo "$w"; return; }
    done
  fi
}
wait_window() { # wait_window TITLE_REGEX: up to 60 s; fails when Ardour lost JACK
  local deadline=$((SECONDS + 60))
  until [ -n "$(window "$1")" ]; do
    ! chain_ardour_halted || return 1
    if [ $SECONDS -ge $deadline ]; then
      import -window root "$out/failed.png"
      chain_fail "no window \"$1\" within 60 s (the screen is in $out/failed.png)"
    fi
    sleep 0.5
  done
  sleep 2
}
# Dialogs open where the window manager or the pointer puts them: a click
# in one is placed from its top left corner, inside the frame, whose title
# bar is 20 pixels above it.
geometry() { # geometry TITLE_REGEX: x y width height of the window, inside its frame
  xwininfo -id "$(window "$1")" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
at() { # at TITLE_REGEX X Y [SECONDS_AFTER]
  local x y w h
  read -r x y w h < <(geometry "$1")
  click $((x + $2)) $((y + $3)) 1 "${4:-1.5}"
}
# The same from the bottom left corner, for a window whose height varies.
at_bottom() { # at_bottom TITLE_REGEX X UP [SECONDS_AFTER]
  local x y w h
  read -r x y w h < <(geometry "$1")
  click $((x + $2)) $((y + h - $3)) 1 "${4:-1.5}"
}
close_window() { # the close button in the frame's title bar
  local x y w h
  read -r x y w h < <(geometry "$1")
  click $((x + w - 11)) $((y - 11)) 1 "${2:-1.5}"
}
shot_window() { # shot_window NAME TITLE_REGEX [HEIGHT]: the window with its frame
  local x y w h
  read -r x y w h < <(geometry "$2")
  shot "$1" "$((w + 2))x$((${3:-$h} + 21))+$((x - 1))+$((y - 20))"
}

# The server, a screen, its window manager and Ardour, with a new user's
# configuration.
start() {
  chain_start_server
  rm -f "$CHAIN_LOGS/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$CHAIN_LOGS/display" >"$CHAIN_LOGS/xvfb.log" 2>&1 &
  CHAIN_PIDS+=($!)
  until [ -s "$CHAIN_LOGS/display" ]; do sleep 0.1; done
  export DISPLAY=:$(cat "$CHAIN_LOGS/display")
  openbox >"$CHAIN_LOGS/openbox.log" 2>&1 &
  CHAIN_PIDS+=($!)

  rm -rf "$CHAIN_LOGS/home"
  export HOME=$CHAIN_LOGS/home XDG_CONFIG_HOME=$CHAIN_LOGS/home/config
  export XDG_CACHE_HOME=$CHAIN_LOGS/home/cache XDG_DATA_HOME=$CHAIN_LOGS/home/data
  # As the README installs it for one user; the plugin beside the system's.
  mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
  cp "$CHAIN_BUILD/ardour/tavrin_clock_track.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
  export LV2_PATH=$CHAIN_BUILD/lv2:/usr/lib/lv2
  CHAIN_HOST_LOG=$CHAIN_LOGS/ardour.log
  ardour </dev/null >"$CHAIN_HOST_LOG" 2>&1 &
  CHAIN_PIDS+=($!)
}

# Starts everything, then a person's clicks from the first run on; fails
# when Ardour lost its JACK connection (chain.sh), for the walk to start
# again. The main window stays at the top left, where its menus are clicked.
walk() {
  start
  echo "first run: welcome wizard"
  wait_window '^Ardour$' || return 1
  at '^Ardour$' 483 362 # Forward
  at '^Ardour$' 483 362 # Forward
  at '^Ardour$' 483 362 # Apply
  echo "session dialog: a new session named clock"
  wait_window '^Session Setup$' || return 1
  at '^Session Setup$' 295 473 0.3 # Session name
  xdotool key ctrl+a type --delay 30 clock
  at '^Session Setup$' 440 521 # Open
  echo "Audio/MIDI Setup: JACK, already running"
  wait_window '^Audio/MIDI Setup$' || return 1
  at '^Audio/MIDI Setup$' 288 50 # Audio System
  at '^Audio/MIDI Setup$' 238 72 # JACK
  at '^Audio/MIDI Setup$' 565 351 # Connect to JACK
  # Ardour warns of the locked-memory limit in an untitled dialog.
  wait_window "" || return 1
  at "" 130 125 0.5 # Do not show this window again
  at "" 389 167 # OK

  # The whole height of the screen for the main window, so that the mixer
  # strip shows its output button.
  xdotool windowsize "$(window ' - Ardour$')" 1280 1010
  sleep 1

  echo "Edit > Preferences > Transport > Generate: Enable Mclk generator"
  click 135 32
  click 177 583
  wait_window 'Preferences$' || return 1
  at 'Preferences$' 76 358 # Generate
  at 'Preferences$' 224 426 0.5 # Enable Mclk generator
  shot_window ardour-preferences-mclk 'Preferences$' 460
  close_window 'Preferences$'

  echo "Track > Add Track, Bus or VCA...: MIDI Clock Follower (tavrin)"
  click 218 32
  click 292 53
  wait_window '^Add Track/Bus/VCA$' || return 1
  at '^Add Track/Bus/VCA$' 116 169
  shot_window ardour-add-track '^Add Track/Bus/VCA$'
  at '^Add Track/Bus/VCA$' 663 461 4 # Add and Close
  echo "the track's outputs, as JACK has them:"
  jack_lsp -c | awk '/^[^ ]/ { track = /^ardour:Clock\/audio_out / } track'

  echo "the session's tempo: 97 BPM, not the 120 a new instance reads before any tick"
  click 535 92 # the tempo button
  wait_window '^Edit Tempo$' || return 1
  at '^Edit Tempo$' 190 79 0.1 # Start Beats per Minute
  xdotool click --repeat 2 1 type --delay 30 97
  xdotool key Tab
  at '^Edit Tempo$' 193 159 # Apply
  click 700 550 1 0.3
  xdotool key space # roll

  echo "Window > Mixer; input button > Routing Grid: Ardour Misc > Sync > MIDI clock out"
  xdotool key alt+m
  sleep 2
  click 307 180 # the input button
  click 327 279 # Routing Grid
  wait_window '^Clock input$' || return 1
  at_bottom '^Clock input$' 258 179 0.5 # Virtual Keyboard, off
  at_bottom '^Clock input$' 258 129 # MIDI clock out, on
  shot_window ardour-routing-grid '^Clock input$'
  close_window '^Clock input$' 4
  local input
  input=$(jack_lsp -c "ardour:Clock/midi_in 1" | sed -n 's/^   //p' | tr '\n' ' ')
  if [ "$input" != "ardour:MIDI Clock out " ]; then
    import -window root "$out/failed.png"
    chain_fail "the track's input is connected to ${input:-nothing}, not to Ardour's clock alone (the screen is in $out/failed.png)"
  fi
  shot ardour-mixer-strip 400x1024+0+0
  xdotool mousemove 320 207 click --repeat 2 --delay 80 1 # the plugin, double-clicked
  sleep 4
  shot ardour-generic-editor 640x490+0+0
  ! chain_ardour_halted
}

chain_with_ardour 3 walk
