# The live chain, sourced by demo.sh and end_to_end_test.sh: a private JACK
# server (dummy backend), jack_midi_clock as the clock source, jalv hosting
# the plugin from the build tree, jack_rec recording its CV outputs, and
# jack_midi_dump recording what the source sent.
# Everything started here is stopped by chain_stop, by process id, clients
# first and the server last, each waited for.
#
# The caller sets: CHAIN_SERVER (a fixed name: JACK keeps a registry of at
# most eight, and a name that is used again takes over its stale slot),
# CHAIN_BUILD (the build tree) and CHAIN_LOGS (a folder for the processes'
# output).

CHAIN_URI=http://tavrin.example/lv2/tavrin
CHAIN_RATE=48000
CHAIN_PERIOD=256
CHAIN_PIDS=()       # clients, in the order started
CHAIN_SERVER_PID=""
CHAIN_STARTED=$(date +%s.%N)

# Seconds since the chain began, for the story.
chain_clock() { awk -v a="$CHAIN_STARTED" -v b="$(date +%s.%N)" 'BEGIN { printf "%5.1f s", b - a }'; }

chain_fail() {
  echo "FAILED: $*" >&2
  for log in "$CHAIN_LOGS"/*.log; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log")" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# Waits up to $2 seconds for JACK port $1 to exist.
chain_wait_port() {
  local deadline=$((SECONDS + $2))
  until jack_lsp 2>/dev/null | grep -qxF "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Starts the server, retrying: a server that died uncleanly can leave its
# name's registry entry behind, and the first attempt may then fail.
chain_start_server() {
  export JACK_DEFAULT_SERVER=$CHAIN_SERVER
  export JACK_NO_AUDIO_RESERVATION=1
  if [ "$(jack_wait --server "$CHAIN_SERVER" --check 2>/dev/null)" = running ]; then
    chain_fail "a JACK server named \"$CHAIN_SERVER\" is already running (another run of this chain?)"
  fi
  local attempt
  for attempt in 1 2 3; do
    jackd --no-realtime --name "$CHAIN_SERVER" -d dummy -r "$CHAIN_RATE" -p "$CHAIN_PERIOD" \
      </dev/null >>"$CHAIN_LOGS/jackd.log" 2>&1 &
    CHAIN_SERVER_PID=$!
    if jack_wait --server "$CHAIN_SERVER" --wait --timeout 15 >>"$CHAIN_LOGS/jack_wait.log" 2>&1 &&
       kill -0 "$CHAIN_SERVER_PID" 2>/dev/null; then
      return 0
    fi
    kill "$CHAIN_SERVER_PID" 2>/dev/null
    wait "$CHAIN_SERVER_PID" 2>/dev/null
    CHAIN_SERVER_PID=""
    sleep 1
  done
  chain_fail "the JACK server \"$CHAIN_SERVER\" did not start"
}

# Starts the clock source at $1 BPM, following the JACK transport.
chain_start_clock() {
  jack_midi_clock --bpm "$1" --force-bpm </dev/null >"$CHAIN_LOGS/jack_midi_clock.log" 2>&1 &
  CHAIN_PIDS+=($!)
  chain_wait_port jack_midi_clock:mclk_out 15 || chain_fail "jack_midi_clock did not come up"
}

# Records the clock source's own stream into $1 (jack_midi_dump -a: absolute
# frames), so that a tick the source lost can be told from a fault of ours.
# The source is the JACK port $2, jack_midi_clock's by default.
chain_start_source_record() {
  local port=${2:-jack_midi_clock:mclk_out}
  stdbuf -oL jack_midi_dump -a source_record </dev/null >"$1" 2>"$CHAIN_LOGS/jack_midi_dump.log" &
  CHAIN_PIDS+=($!)
  chain_wait_port source_record:input 15 || chain_fail "jack_midi_dump did not come up"
  jack_connect "$port" source_record:input || chain_fail "cannot connect $port to jack_midi_dump"
}

# What tells a clock that reached the plugin whole from one that did not.
# Without real-time priority a JACK client now and then misses a cycle: a
# source that does sends a tick late or not at all, and a host that does
# runs the plugin a cycle short, so that the next tick reaches it a cycle
# (CHAIN_PERIOD frames) early. The loop answers either with a jump of a
# tenth of a BPM or more, as designed. A whole clock is one whose ticks lie
# within CHAIN_EVEN frames of their nominal spacing, the rounding to whole
# frames; a shift of a cycle or a lost tick lies far outside. Both checks
# look at the last roll and at the 8 s of clock before the stop that
# preceded it, longer than the loop takes to recover.
CHAIN_EVEN=2
CHAIN_LOOKBACK=$((8 * CHAIN_RATE))

# Prints the tick intervals of the source's record ($1) that are not within
# CHAIN_EVEN frames of $2 frames (a tick interval, fractional).
chain_source_faults() {
  awk -v nominal="$2" -v even=$CHAIN_EVEN -v lookback=$CHAIN_LOOKBACK '
    { frame[NR] = $1 + 0; byte[NR] = $2 }
    $2 ~ /^f[ab]$/ { restart = NR }
    END {
      for (i = restart; i > 0 && byte[i] != "f8"; i--) {}
      from = i > 0 ? frame[i] - lookback : 0
      for (j = 2; j <= NR; j++) {
        if (byte[j] != "f8" || byte[j - 1] != "f8" || frame[j] < from) continue
        interval = frame[j] - frame[j - 1]
        if (interval > nominal + even || interval < nominal - even) faults = faults " " interval
      }
      print substr(faults, 2)
    }' "$1"
}

# Prints the spacings between consecutive clock_out pulses of one roll in
# the recording $1 (the gate on channel 0, the pulses on channel 2) that are
# not within CHAIN_EVEN frames of $2 frames, the spacing of a division
# (fractional): the plugin did not see the clock the source sent, or the
# recorder missed a cycle.
chain_count_faults() {
  "$CHAIN_BUILD/live/signal_report" --runs "$1" | awk -v nominal="$2" -v even=$CHAIN_EVEN -v lookback=$CHAIN_LOOKBACK '
    function value(field) { sub(/.*=/, "", field); return field + 0 }
    $1 == "run" && value($2) == 0 { gates++; gate_start[gates] = value($3); gate_end[gates] = value($4) }
    $1 == "run" && value($2) == 2 { pulses++; pulse[pulses] = value($3) }
    END {
      from = gates > 1 ? gate_end[gates - 1] - lookback : 0
      for (i = 2; i <= pulses; i++) {
        one_roll = 0
        for (g = 1; g <= gates; g++) one_roll = one_roll || (pulse[i - 1] >= gate_start[g] && pulse[i] < gate_end[g])
        spacing = pulse[i] - pulse[i - 1]
        if (pulse[i - 1] >= from && one_roll && (spacing > nominal + even || spacing < nominal - even))
          faults = faults " " spacing
      }
      print substr(faults, 2)
    }'
}

# Says why a restart is rolled again, from what chain_source_faults and
# chain_count_faults found:
#   chain_note_lost_ticks WHAT SOURCE_FAULTS COUNT_FAULTS TICK_FRAMES DIVISION_FRAMES READINGS
chain_note_lost_ticks() {
  if [ -n "$2" ]; then
    echo "note: $1: around the restart the clock source lost or doubled a tick (its own record shows" \
         "intervals of $2 frames against $4)"
  else
    echo "note: $1: around the restart the clock did not reach the plugin whole, though the source's record" \
         "is even (clock_out pulses $3 frames apart against $5: a JACK cycle missed by a client)"
  fi
  echo "note: $1: read:$6; rolling the restart again"
}

# Starts jalv with the plugin; its console reads commands from a FIFO.
chain_start_host() {
  rm -f "$CHAIN_LOGS/jalv.in"
  mkfifo "$CHAIN_LOGS/jalv.in"
  exec {CHAIN_JALV_IN}<>"$CHAIN_LOGS/jalv.in"
  LV2_PATH="$CHAIN_BUILD/lv2" stdbuf -oL jalv -n tavrin -x "$CHAIN_URI" \
    <"$CHAIN_LOGS/jalv.in" >"$CHAIN_LOGS/jalv.log" 2>&1 &
  CHAIN_PIDS+=($!)
  chain_wait_port tavrin:midi_in 20 || chain_fail "jalv did not load the plugin"
  jack_connect jack_midi_clock:mclk_out tavrin:midi_in || chain_fail "cannot connect the clock to the plugin"
}

# Sets a control of the plugin in jalv: chain_set SYMBOL VALUE.
chain_set() { echo "set $1 $2" >&"$CHAIN_JALV_IN"; }

# Records three signals into $1 until chain_stop_recording: the JACK ports
# $2 to $4, the plugin's gate, trigger and clock in jalv by default.
chain_start_recording() {
  local ports=("${@:2}")
  [ ${#ports[@]} -gt 0 ] || ports=(tavrin:running_out tavrin:start_out tavrin:clock_out)
  jack_rec -f "$1" -d 600 -b 32 "${ports[@]}" </dev/null >"$CHAIN_LOGS/jack_rec.log" 2>&1 &
  CHAIN_REC_PID=$!
  CHAIN_PIDS+=($CHAIN_REC_PID)
  local deadline=$((SECONDS + 15))
  until jack_lsp -c "${ports[2]}" 2>/dev/null | grep -q '^ *jackrec:'; do
    [ $SECONDS -lt $deadline ] || chain_fail "jack_rec did not connect"
    sleep 0.05
  done
}

chain_stop_recording() {
  kill "$CHAIN_REC_PID" 2>/dev/null
  wait "$CHAIN_REC_PID" 2>/dev/null
  [ -s "$1" ] || chain_fail "jack_rec wrote no recording"
}

# Drives the JACK transport: chain_transport "locate 0" play
chain_transport() {
  printf '%s\n' "$@" | timeout 10 jack_transport >>"$CHAIN_LOGS/jack_transport.log" 2>&1 ||
    chain_fail "jack_transport failed"
}

# Sets CHAIN_BPM to bpm_out as jalv reports it. No subshell, so that an
# interrupt is handled by the script itself.
chain_read_bpm() {
  local before
  before=$(grep -c 'bpm_out = ' "$CHAIN_LOGS/jalv.log")
  echo monitors >&"$CHAIN_JALV_IN"
  local deadline=$((SECONDS + 5))
  until [ "$(grep -c 'bpm_out = ' "$CHAIN_LOGS/jalv.log")" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || chain_fail "jalv did not answer"
    sleep 0.05
  done
  CHAIN_BPM=$(grep 'bpm_out = ' "$CHAIN_LOGS/jalv.log" | tail -n 1 | sed 's/.*bpm_out = //')
}

# Stops the chain on Ctrl-C or a termination request; subshells leave it
# to the script.
chain_stop_on_interrupt() {
  trap 'if [ "$BASHPID" = "$$" ]; then echo; echo "interrupted: stopping"; exit 130; fi' INT TERM
}

# Stops every client, then the server; each is waited for.
chain_stop() {
  local i pid
  for ((i = ${#CHAIN_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${CHAIN_PIDS[i]}
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  CHAIN_PIDS=()
  if [ -n "${CHAIN_JALV_IN:-}" ]; then
    exec {CHAIN_JALV_IN}>&-
    CHAIN_JALV_IN=""
  fi
  if [ -n "$CHAIN_SERVER_PID" ]; then
    # A server stopped while it still closes its clients takes seconds to go.
    local deadline=$((SECONDS + 3))
    while jack_lsp 2>/dev/null | grep -qv '^system:' && [ $SECONDS -lt $deadline ]; do
      sleep 0.05
    done
    kill "$CHAIN_SERVER_PID" 2>/dev/null
    wait "$CHAIN_SERVER_PID" 2>/dev/null
    CHAIN_SERVER_PID=""
  fi
}
