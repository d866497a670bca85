# The live chain, sourced by demo.sh and the end-to-end tests: a private
# JACK server (dummy backend), or PipeWire running the JACK clients,
# jack_midi_clock as the clock source, jalv hosting the plugin from the
# build tree, and clock_record recording the plugin's signal outputs and
# what the source sent, as events in one record.
# Everything started here is stopped by chain_stop, by process id, clients
# first and the server last, each waited for.
#
# The caller sets: CHAIN_SERVER (the stem of the JACK server's name, which
# chain_start_jackd completes), CHAIN_BUILD (the build tree) and CHAIN_LOGS (a folder for the processes'
# output); it may set CHAIN_RATE, the server's sample rate (48000 by
# default), before the server starts. CHAIN_JACK picks the server: jackd
# (by default) or pipewire. CHAIN_LV2_PATH is where jalv finds the plugin
# (the build tree's bundle by default; an installed one's folder, such as
# /usr/lib/lv2), CHAIN_RECORD_TOOLS the folder of clock_record,
# record_report and record_judge. With CHAIN_TALLY set, the judge adds a
# line to that file for each thing it has made again (robustness.sh).

CHAIN_URI=http://tavrin.example/lv2/tavrin
CHAIN_RATE=${CHAIN_RATE:-48000}
CHAIN_JACK=${CHAIN_JACK:-jackd}
CHAIN_LV2_PATH=${CHAIN_LV2_PATH:-$CHAIN_BUILD/lv2}
CHAIN_RECORD_TOOLS=${CHAIN_RECORD_TOOLS:-$CHAIN_BUILD/record}
CHAIN_PERIOD=256
CHAIN_PIDS=()       # clients, in the order started
CHAIN_SERVER_PID=""
CHAIN_STARTED=$(date +%s.%N)

# JACK runs in synchronous mode: the server waits for every client at each
# cycle, so that on a busy machine a client that is late delays the cycle
# for all (the dummy backend has no hardware clock to keep) instead of
# missing it. And it runs in real-time mode where this user may have
# real-time priority (root, or an rtprio limit), giving its clients
# real-time threads too. CHAIN_REALTIME=no, or yes, overrides that choice.
CHAIN_REALTIME=${CHAIN_REALTIME:-auto}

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

# Runs a short-lived JACK tool, its messages into a log. Now and then one
# hangs while it opens its client as another client activates; it is
# ended after 5 s, and the caller tries again.
chain_jack() { timeout 5 "$@" 2>>"$CHAIN_LOGS/jack_tools.log"; }

# Waits up to $2 seconds for JACK port $1 to exist.
chain_wait_port() {
  local deadline=$((SECONDS + $2))
  until chain_jack jack_lsp | grep -qxF "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Connects JACK port $1 to $2, waiting up to 15 s for both clients to be
# active: a client registers its ports before it activates, and JACK
# refuses to connect the ports of an inactive client. An attempt that JACK
# reports as failed may still have connected them. Fails after that.
chain_connect() {
  local deadline=$((SECONDS + 15))
  until chain_jack jack_connect "$1" "$2" || chain_jack jack_lsp -c "$1" | grep -qxF "   $2"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Prints the real-time priority JACK is to use, or nothing for none.
chain_realtime_priority() {
  local limit
  limit=$(ulimit -r)
  case $CHAIN_REALTIME in
    no) ;;
    yes) echo 70 ;;
    *) if [ "$(id -u)" -eq 0 ] || [ "$limit" = unlimited ]; then echo 70
       elif [ "$limit" -gt 0 ]; then echo $((limit < 70 ? limit : 70)); fi ;;
  esac
}

# Fails, naming them, when programs the chain runs are missing: Debian 13
# has jack_wait, jack_lsp, jack_connect and jack_transport in
# jack-example-tools, which jackd2 only recommends.
chain_require() {
  local program missing=()
  for program in "$@"; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  [ ${#missing[@]} -eq 0 ] ||
    chain_fail "not installed: ${missing[*]} (on Debian 13 the JACK tools are in jack-example-tools)"
}

# Starts the server; says which and in which mode it runs. The server's
# log holds only this run's reports of missed cycles.
chain_start_server() {
  chain_require jack_lsp jack_connect jack_transport
  : >"$CHAIN_LOGS/jackd.log"
  case $CHAIN_JACK in
    jackd) chain_start_jackd ;;
    pipewire) chain_start_pipewire ;;
    *) chain_fail "CHAIN_JACK is jackd or pipewire, not \"$CHAIN_JACK\"" ;;
  esac
}

# PipeWire with its stock configuration, headless (no session manager, no
# D-Bus), its Dummy-Driver at CHAIN_RATE and a fixed quantum of
# CHAIN_PERIOD frames; every JACK client after it loads PipeWire's JACK
# library, as under pw-jack. Its runtime and configuration folders are the
# chain's own. Its threads, and its JACK clients' process threads, take
# real-time priority themselves (PipeWire's rt module) where the user may:
# root, or a member of the pipewire group, which Debian gives an rtprio
# limit of 95; the recorder says which they got.
chain_start_pipewire() {
  unset JACK_DEFAULT_SERVER
  export XDG_RUNTIME_DIR=$CHAIN_LOGS/runtime XDG_CONFIG_HOME=$CHAIN_LOGS/config
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/tavrin-chain.conf" <<CONF
context.properties = {
    default.clock.rate = $CHAIN_RATE
    default.clock.allowed-rates = [ $CHAIN_RATE ]
    default.clock.quantum = $CHAIN_PERIOD
    default.clock.min-quantum = $CHAIN_PERIOD
    default.clock.max-quantum = $CHAIN_PERIOD
}
CONF
  local library
  library=$(find /usr/lib -path '*/pipewire-0.3/jack/libjack.so.0' 2>/dev/null | head -n 1)
  [ -n "$library" ] || chain_fail "PipeWire's JACK library is not installed (pipewire-jack)"
  export LD_LIBRARY_PATH=$(dirname "$library") PIPEWIRE_QUANTUM=$CHAIN_PERIOD/$CHAIN_RATE
  pipewire </dev/null >>"$CHAIN_LOGS/pipewire.log" 2>&1 &
  CHAIN_SERVER_PID=$!
  local deadline=$((SECONDS + 15))
  until chain_jack jack_lsp >/dev/null; do
    kill -0 "$CHAIN_SERVER_PID" 2>/dev/null || chain_fail "PipeWire did not start"
    [ $SECONDS -lt $deadline ] || chain_fail "PipeWire did not take JACK clients within 15 s"
    sleep 0.1
  done
  echo "PipeWire runs the JACK clients: its Dummy-Driver at $CHAIN_RATE Hz, a fixed quantum of $CHAIN_PERIOD frames"
}

# Names CHAIN_SERVER for a private jackd: STEM-1 to STEM-4, the first
# whose lock no running server holds, so that two runs at once (two
# clones, two branches) each have their own; CHAIN_SERVER_LOCK is its lock
# file, which the server holds as long as it runs. No other run's server
# is asked: a client that joins it, or one killed while it joins, would
# disturb its clock. JACK keeps a registry of at most eight servers, and a
# name used again takes over the entry that a server which died left
# behind: the names stay few. The locks are this user's, as JACK's names.
chain_name_jackd() {
  CHAIN_SERVER_STEM=${CHAIN_SERVER_STEM:-$CHAIN_SERVER}
  local n
  for n in 1 2 3 4; do
    CHAIN_SERVER=$CHAIN_SERVER_STEM-$n
    CHAIN_SERVER_LOCK=${TMPDIR:-/tmp}/tavrin-jack-$(id -u)-$CHAIN_SERVER.lock
    flock -n "$CHAIN_SERVER_LOCK" true && return 0
  done
  chain_fail "four JACK servers named $CHAIN_SERVER_STEM-1 to -4 are running (other runs of this chain?)"
}

# A private jackd, named and started under a lock of this user's, which
# the server does not inherit: a second run waits until the first's server
# holds its name, then takes the next.
chain_start_jackd() {
  chain_require jackd jack_wait
  local lock
  exec {lock}>"${TMPDIR:-/tmp}/tavrin-jack-names-$(id -u).lock"
  flock "$lock"
  chain_name_jackd
  export JACK_DEFAULT_SERVER=$CHAIN_SERVER
  export JACK_NO_AUDIO_RESERVATION=1
  chain_run_jackd {lock}>&-
  exec {lock}>&-
}

# Starts jackd as CHAIN_SERVER and waits for it, retrying: a server that
# died uncleanly can leave its name's registry entry behind, and the first
# attempt may then fail.
chain_run_jackd() {
  local priority mode=(--no-realtime) attempt
  priority=$(chain_realtime_priority)
  [ -z "$priority" ] || mode=(--realtime --realtime-priority "$priority")
  for attempt in 1 2 3; do
    # The server itself holds its name's lock (flock runs it in its place).
    flock --no-fork "$CHAIN_SERVER_LOCK" \
      jackd --sync "${mode[@]}" --name "$CHAIN_SERVER" -d dummy -r "$CHAIN_RATE" -p "$CHAIN_PERIOD" \
      </dev/null >>"$CHAIN_LOGS/jackd.log" 2>&1 &
    CHAIN_SERVER_PID=$!
    if jack_wait --server "$CHAIN_SERVER" --wait --timeout 15 >>"$CHAIN_LOGS/jack_wait.log" 2>&1 &&
       kill -0 "$CHAIN_SERVER_PID" 2>/dev/null; then
      if [ -n "$priority" ]; then
        echo "JACK runs synchronous, in real-time mode (priority $priority; its clients get real-time threads)"
      else
        echo "JACK runs synchronous, without real-time priority (this user may not have it)"
      fi
      return 0
    fi
    kill "$CHAIN_SERVER_PID" 2>/dev/null
    wait "$CHAIN_SERVER_PID" 2>/dev/null
    CHAIN_SERVER_PID=""
    sleep 1
  done
  chain_fail "the JACK server \"$CHAIN_SERVER\" did not start"
}

# Starts the clock source at $1 BPM, following the JACK transport; further
# arguments are jack_midi_clock's own options. With CHAIN_TEMPO=timebase it
# takes its tempo from the timebase master instead (jack_transport, after
# chain_transport master "tempo BPM"), and follows its changes.
chain_start_clock() {
  local fixed=(--force-bpm)
  [ "${CHAIN_TEMPO:-fixed}" != timebase ] || fixed=()
  jack_midi_clock --bpm "$1" "${fixed[@]}" "${@:2}" </dev/null >"$CHAIN_LOGS/jack_midi_clock.log" 2>&1 &
  CHAIN_PIDS+=($!)
  chain_wait_port jack_midi_clock:mclk_out 15 || chain_fail "jack_midi_clock did not come up"
}

# Starts jalv with the plugin; its console reads commands from a FIFO.
chain_start_host() {
  rm -f "$CHAIN_LOGS/jalv.in"
  mkfifo "$CHAIN_LOGS/jalv.in"
  exec {CHAIN_HOST_IN}<>"$CHAIN_LOGS/jalv.in"
  CHAIN_HOST_LOG=$CHAIN_LOGS/jalv.log
  # jalv's temporary folder goes with the chain's logs, also when it is killed.
  TMPDIR=$CHAIN_LOGS LV2_PATH="$CHAIN_LV2_PATH" stdbuf -oL jalv -n tavrin -x "$CHAIN_URI" \
    <"$CHAIN_LOGS/jalv.in" >"$CHAIN_HOST_LOG" 2>&1 &
  CHAIN_PIDS+=($!)
  chain_wait_port tavrin:midi_in 20 || chain_fail "jalv did not load the plugin"
  chain_connect jack_midi_clock:mclk_out tavrin:midi_in || chain_fail "cannot connect the clock to the plugin"
}

# Sets a control of the plugin in jalv: chain_set SYMBOL VALUE.
chain_set() { echo "set $1 $2" >&"$CHAIN_HOST_IN"; }

# Records into $1, until chain_stop_recording, what clock_record's options
# after it name: by default the clock source's stream (jack_midi_clock's,
# so that a tick the source lost can be told from a fault of ours) and the
# plugin's gate, trigger and clock in jalv.
chain_start_recording() {
  local options=("${@:2}")
  [ ${#options[@]} -gt 0 ] || options=(--midi jack_midi_clock:mclk_out
    --signal tavrin:running_out --signal tavrin:start_out --signal tavrin:clock_out)
  CHAIN_RECORDING=$1
  chain_unmark # a mark counts in the record it was made of
  "$CHAIN_RECORD_TOOLS/clock_record" "$1" "${options[@]}" </dev/null >"$CHAIN_LOGS/clock_record.log" 2>&1 &
  CHAIN_REC_PID=$!
  CHAIN_PIDS+=($CHAIN_REC_PID)
  # It says how its process thread runs a hundred cycles after it started.
  local deadline=$((SECONDS + 20))
  until grep -q '^clock_record: its process thread runs' "$CHAIN_LOGS/clock_record.log"; do
    kill -0 "$CHAIN_REC_PID" 2>/dev/null || chain_fail "clock_record did not start"
    [ $SECONDS -lt $deadline ] || chain_fail "clock_record did not connect and run within 20 s"
    sleep 0.05
  done
  sed -n 's/^clock_record: its process thread runs /the JACK clients run (as the recorder'"'"'s thread does) /p' \
    "$CHAIN_LOGS/clock_record.log"
  # What it took in while it connected is left out of every measurement.
  sleep 0.5
  CHAIN_RECORDING_FROM=0
  CHAIN_RECORDING_FROM=$(chain_report | sed -n 's/^frames=\([0-9]*\).*/\1/p')
}

# Measures the record with record_report, against the nominal spacings of
# chain_clock_spacing once they are set.
chain_report() {
  "$CHAIN_RECORD_TOOLS/record_report" --from "$CHAIN_RECORDING_FROM" \
    ${CHAIN_TICK_FRAMES:+--tick "$CHAIN_TICK_FRAMES"} ${CHAIN_PULSE_FRAMES:+--pulse "$CHAIN_PULSE_FRAMES"} \
    "$CHAIN_RECORDING"
}

# The recorder writes what it holds and its end line on an interrupt; a
# record without it is record_judge's to weigh (record/disturbance.h).
chain_stop_recording() { chain_end "$CHAIN_REC_PID" INT KILL; }

# Starts jack_transport, whose console reads commands from a FIFO. It
# stays for the whole chain: a client that joins the graph can make the
# others miss a cycle, so none joins while the clock is judged.
chain_start_transport() {
  rm -f "$CHAIN_LOGS/jack_transport.in"
  mkfifo "$CHAIN_LOGS/jack_transport.in"
  exec {CHAIN_TRANSPORT_IN}<>"$CHAIN_LOGS/jack_transport.in"
  jack_transport <"$CHAIN_LOGS/jack_transport.in" >"$CHAIN_LOGS/jack_transport.log" 2>&1 &
  CHAIN_TRANSPORT_PID=$!
  CHAIN_PIDS+=($CHAIN_TRANSPORT_PID)
}

# Drives the JACK transport: chain_transport "locate 0" play
chain_transport() { printf '%s\n' "$@" >&"$CHAIN_TRANSPORT_IN"; }

# Sets CHAIN_BPM to bpm_out as the host reports it on its console (jalv's,
# or one that answers "monitors" as jalv does). No subshell, so that an
# interrupt is handled by the script itself.
chain_read_bpm() {
  local before
  before=$(grep -c 'bpm_out = ' "$CHAIN_HOST_LOG")
  echo monitors >&"$CHAIN_HOST_IN"
  local deadline=$((SECONDS + 5))
  until [ "$(grep -c 'bpm_out = ' "$CHAIN_HOST_LOG")" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || chain_fail "the host did not answer"
    sleep 0.05
  done
  CHAIN_BPM=$(grep 'bpm_out = ' "$CHAIN_HOST_LOG" | tail -n 1 | sed 's/.*bpm_out = //')
}

# What disturbs a clock on its way to the plugin is record_judge's to say
# (record/disturbance.h), from the record and the server's reports: the
# chain passes it their files. The caller sets the nominal spacings with
# chain_clock_spacing and CHAIN_CLIENTS (the JACK clients that carry the
# clock: the source and the host).
# Sets CHAIN_TICK_FRAMES and CHAIN_PULSE_FRAMES (fractional) for a clock of
# $1 BPM and a plugin pulsing every $2 ticks.
chain_clock_spacing() {
  CHAIN_TICK_FRAMES=$(awk -v b="$1" -v r="$CHAIN_RATE" 'BEGIN { print r * 60 / (24 * b) }')
  CHAIN_PULSE_FRAMES=$(awk -v b="$1" -v d="$2" -v r="$CHAIN_RATE" 'BEGIN { print r * 60 * d / (24 * b) }')
}

# Sets CHAIN_JUDGE_REPORTS to record_judge's options that name the clock's
# spacings, its clients and the server's reports: jackd's log, or a table
# of PipeWire's clients taken now.
chain_reports() {
  local client
  CHAIN_JUDGE_REPORTS=(--from "$CHAIN_RECORDING_FROM" ${CHAIN_TICK_FRAMES:+--tick "$CHAIN_TICK_FRAMES"}
    ${CHAIN_PULSE_FRAMES:+--pulse "$CHAIN_PULSE_FRAMES"})
  for client in "${CHAIN_CLIENTS[@]}"; do CHAIN_JUDGE_REPORTS+=(--client "$client"); done
  if [ "$CHAIN_JACK" = pipewire ]; then
    pw-top -b -n 2 >"$CHAIN_LOGS/pw-top.txt" 2>/dev/null
    CHAIN_JUDGE_REPORTS+=(--pipewire-table "$CHAIN_LOGS/pw-top.txt")
  else
    CHAIN_JUDGE_REPORTS+=(--jack-log "$CHAIN_LOGS/jackd.log")
  fi
}

# Marks the record and the reports as they are now; chain_disturbance then
# tells what they gained since.
chain_mark() {
  chain_reports
  "$CHAIN_RECORD_TOOLS/record_judge" disturbance "${CHAIN_JUDGE_REPORTS[@]}" --mark-to "$CHAIN_LOGS/mark" \
    "$CHAIN_RECORDING" >/dev/null || chain_fail "record_judge cannot mark $CHAIN_RECORDING"
}

# Forgets the mark: chain_disturbance then tells what the whole record holds.
chain_unmark() { rm -f "$CHAIN_LOGS/mark"; }

# Sets CHAIN_DISTURBANCE to what disturbed the clock since chain_mark, in
# words, or to nothing when the clock reached the plugin whole.
chain_disturbance() {
  local since=()
  [ ! -f "$CHAIN_LOGS/mark" ] || since=(--since "$CHAIN_LOGS/mark")
  chain_reports
  CHAIN_DISTURBANCE=$("$CHAIN_RECORD_TOOLS/record_judge" disturbance "${CHAIN_JUDGE_REPORTS[@]}" "${since[@]}" \
    "$CHAIN_RECORDING") || chain_fail "record_judge cannot say what disturbed $CHAIN_RECORDING"
}

# Ardour 7.3's JACK client now and then loses its connection while it sets
# up a session: requests of two of its threads cross on its one socket to
# the server, which reads nonsense ("Unknown request 0") and closes it, and
# Ardour logs "JACK HALTED". On busy cores that comes in a start-up now and
# then, each one traced within Ardour's own session creation.
# True once Ardour, logging into CHAIN_HOST_LOG, lost its connection.
chain_ardour_halted() { ! "$CHAIN_RECORD_TOOLS/record_judge" host-lost --attempt 1 --most 2 "$CHAIN_HOST_LOG" >/dev/null; }

# Runs COMMAND, which starts the server and Ardour and fails only when
# Ardour lost its connection, up to TIMES times, stopping the chain between:
#   chain_with_ardour TIMES COMMAND...
chain_with_ardour() {
  local attempt
  for ((attempt = 1; ; attempt++)); do
    "${@:2}" && return
    "$CHAIN_RECORD_TOOLS/record_judge" host-lost --attempt "$attempt" --most "$1" \
      ${CHAIN_TALLY:+--tally "$CHAIN_TALLY"} "$CHAIN_HOST_LOG"
    [ $? -eq 13 ] || chain_fail "Ardour could not be started"
    chain_stop
  done
}

# Stops the chain on Ctrl-C or a termination request; subshells leave it
# to the script.
chain_stop_on_interrupt() {
  trap 'if [ "$BASHPID" = "$$" ]; then echo; echo "interrupted: stopping"; exit 130; fi' INT TERM
}

# Ends process $1 with the signals $2..., giving it 3 s after each, and
# waits for it.
chain_end() {
  local pid=$1 signal
  shift
  for signal in "$@"; do
    kill -"$signal" "$pid" 2>/dev/null || break
    timeout 3 tail --pid="$pid" -s 0.05 -f /dev/null && break
  done
  wait "$pid" 2>/dev/null
}

# Stops every client, then the server; each is waited for. A client is
# interrupted first: jack_midi_clock and clock_record close their JACK
# client on an interrupt but not on a termination request, and a client
# that vanishes unclosed stalls a synchronous server for many timeouts.
# jack_transport is told to quit: a signal that comes while it closes its
# client deadlocks it.
chain_stop() {
  local i
  if [ -n "${CHAIN_TRANSPORT_IN:-}" ]; then
    echo quit >&"$CHAIN_TRANSPORT_IN"
    chain_end "$CHAIN_TRANSPORT_PID" 0 KILL
  fi
  for ((i = ${#CHAIN_PIDS[@]} - 1; i >= 0; i--)); do
    chain_end "${CHAIN_PIDS[i]}" INT TERM KILL
  done
  CHAIN_PIDS=()
  local fd
  for fd in "${CHAIN_HOST_IN:-}" "${CHAIN_TRANSPORT_IN:-}"; do
    [ -z "$fd" ] || exec {fd}>&-
  done
  CHAIN_HOST_IN="" CHAIN_TRANSPORT_IN=""
  if [ -n "$CHAIN_SERVER_PID" ]; then
    # A server stopped while it still closes its clients takes seconds to go.
    local deadline=$((SECONDS + 3))
    while chain_jack jack_lsp | grep -qv '^system:' && [ $SECONDS -lt $deadline ]; do
      sleep 0.05
    done
    kill "$CHAIN_SERVER_PID" 2>/dev/null
    wait "$CHAIN_SERVER_PID" 2>/dev/null
    CHAIN_SERVER_PID=""
  fi
}
