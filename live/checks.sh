# The end-to-end tests' checks, sourced after chain.sh: each check of a run
# is held until record_judge has judged the run (checks_judge_run), then
# printed, "ok" or "not ok", and kept for the test's verdict, which
# record_judge gives at checks_end. Also the lock and the restart that both tests drive, by
# record_judge's rule: the readings decide, and the records only explain
# readings that lie outside the bound. A disturbed clock rolls again, a
# bounded number of times, and says so; readings off with a whole clock
# fail.
#
# The test defines roll_start (Start), roll_continue (Continue) and
# roll_stop (Stop) for its host's transport.
LIVE_BOUND=0.05   # BPM
LIVE_ROLLS=0      # rolls started

CHECK_RUN=()      # the checks of the run under way, held until it is judged

# Adds a judge's checks, its lines "ok: ..." and "not ok: ..." in FILE (or
# on standard input), to the run's.
checks_from() {
  local line
  while IFS= read -r line; do
    case $line in
      "ok: "* | "not ok: "*) CHECK_RUN+=("$line") ;;
    esac
  done <"${1:-/dev/stdin}"
}

# Adds the checks that record_judge makes of the record to the run's:
#   judge_record transport|resume|steady|grid OPTIONS... (record/record_judge.cpp)
judge_record() {
  checks_from < <("$CHAIN_RECORD_TOOLS/record_judge" "$@" --from "$CHAIN_RECORDING_FROM" "$CHAIN_RECORDING" ||
    echo "not ok: record_judge could not judge $CHAIN_RECORDING")
}

# Ends a run's checks, before the chain stops: record_judge decides from
# them and the whole record whether they stand, printed and counted, or
# the run is made again (status 1), with notes on what disturbed it
# (record/disturbance.h); $1 is this attempt, $2 describes the run.
checks_judge_run() { # checks_judge_run ATTEMPT WHAT
  local status
  printf '%s\n' "${CHECK_RUN[@]}" >"$CHAIN_LOGS/checks.txt"
  chain_reports
  "$CHAIN_RECORD_TOOLS/record_judge" run --attempt "$1" --checks "$CHAIN_LOGS/checks.txt" \
    --verdicts "$CHAIN_LOGS/verdicts.txt" ${CHAIN_TALLY:+--tally "$CHAIN_TALLY"} --what "$2" \
    "${CHAIN_JUDGE_REPORTS[@]}" "$CHAIN_RECORDING"
  status=$?
  case $status in
    0 | 13) ;;
    *) chain_fail "record_judge could not judge the run in $CHAIN_RECORDING" ;;
  esac
  CHECK_RUN=()
  [ $status -eq 0 ]
}

# Makes a run (the command and its arguments, which set `what`) and judges
# its checks, as often as record_judge asks; the chain stops after each.
checks_judged() {
  local attempt=1 made
  while :; do
    "$@"
    checks_judge_run $attempt "$what"
    made=$?
    chain_stop
    [ $made -eq 0 ] && return
    attempt=$((attempt + 1))
  done
}

checks_end() { # checks_end WHAT
  "$CHAIN_RECORD_TOOLS/record_judge" verdict --what "$1" "$CHAIN_LOGS/verdicts.txt" ||
    chain_fail "the judge found failed checks"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }

live_roll() { # live_roll start|continue
  LIVE_ROLL_FROM=$(date +%s.%N)
  LIVE_ROLLS=$((LIVE_ROLLS + 1))
  "roll_$1"
}

# The lock, then the restart, at $1 BPM with a stop of $2 seconds; each
# check is described after the prefix $3. The rule is record_judge's
# (record/reading_checks.h); this takes the readings and tells it, when it
# asks, whether the clock was disturbed since the window began.
live_readings() {
  live_lock "$1" "$3"
  live_restart "$1" "$2" "$3"
}

# Asks record_judge about the readings in $2: live_judge_readings lock|restart
# READINGS OPTIONS... Its verdict joins the run's checks, its notes are
# printed; returns its status.
live_judge_readings() {
  local line status
  local output
  output=$("$CHAIN_RECORD_TOOLS/record_judge" "$1" --bpm "$LIVE_BPM" --bound "$LIVE_BOUND" "${@:3}" \
    ${CHAIN_TALLY:+--tally "$CHAIN_TALLY"} "$2")
  status=$?
  while IFS= read -r line; do
    case $line in
      "ok: "* | "not ok: "*) CHECK_RUN+=("$line") ;;
      "note: "*) echo "$line" ;;
    esac
  done <<<"$output"
  case $status in
    0 | 10 | 11 | 12) return $status ;;
    *) chain_fail "record_judge could not judge the readings in $2" ;;
  esac
}

# Adds to READINGS whether the clock was disturbed since chain_mark, and marks.
live_window() {
  chain_disturbance
  if [ -z "$CHAIN_DISTURBANCE" ]; then echo "window whole"; else echo "window disturbed $CHAIN_DISTURBANCE"; fi >>"$1"
  chain_mark
}

# Reads bpm_out into READINGS, seconds since LIVE_ROLL_FROM.
live_read() {
  sleep 0.5
  chain_read_bpm
  echo "reading seconds=$(seconds_since "$LIVE_ROLL_FROM") bpm=$CHAIN_BPM" >>"$1"
}

# The lock, from a Start, at $1 BPM, described after $2.
live_lock() {
  local readings=$CHAIN_LOGS/lock-readings.txt status
  LIVE_BPM=$1
  : >"$readings"
  live_roll start
  chain_mark
  while :; do
    live_read "$readings"
    while live_judge_readings lock "$readings" --what "$2"; status=$?; [ $status -eq 11 ]; do
      live_window "$readings"
    done
    [ $status -eq 10 ] || return 0
  done
}

# The restart, after the lock, at $1 BPM: a stop of $2 seconds, in which the
# source sends no clock, then Continue and six readings; described after $3.
# Made again, after 8 s of rolling for the loop to recover, when record_judge
# asks.
live_restart() {
  local readings=$CHAIN_LOGS/restart-readings.txt status=12 attempt=0
  LIVE_BPM=$1
  : >"$readings"
  while [ $status -eq 12 ]; do
    attempt=$((attempt + 1))
    # What disturbs the clock counts from the roll before the stop on: the
    # lock's, then the roll the loop recovers in.
    if [ $attempt -gt 1 ]; then
      live_roll continue
      chain_mark
      sleep 8
    fi
    roll_stop
    sleep "$2"
    echo restart >>"$readings"
    live_roll continue
    status=10
    while [ $status -eq 10 ]; do
      live_read "$readings"
      live_judge_readings restart "$readings" --stopped "$2" --what "$3"
      status=$?
    done
    roll_stop
    if [ $status -eq 11 ]; then
      sleep 0.5 # for the recorder to write what it holds
      live_window "$readings"
      live_judge_readings restart "$readings" --stopped "$2" --what "$3"
      status=$?
    fi
  done
}

# A change of tempo while the clock rolls, from $1 to $2 BPM, described
# after $3: the timebase master's tempo is changed, and six readings from
# 1.5 s after it must lie within the bound. Changed back, and 4 s later
# again, when record_judge asks. division_in is 1, as in the runs.
live_change() {
  local readings=$CHAIN_LOGS/change-readings.txt status=12
  LIVE_BPM=$2
  : >"$readings"
  while [ $status -eq 12 ]; do
    if [ -s "$readings" ]; then
      chain_transport "tempo $1"
      chain_clock_spacing "$1" 1
      sleep 4
    fi
    echo change >>"$readings"
    chain_transport "tempo $2"
    chain_clock_spacing "$2" 1
    LIVE_ROLL_FROM=$(date +%s.%N)
    # What disturbs the clock counts from the new tempo's ticks on, not the
    # change's own interval.
    sleep 0.2
    chain_mark
    status=10
    while [ $status -eq 10 ]; do
      live_read "$readings"
      live_judge_readings change "$readings" --from-bpm "$1" --what "$3"
      status=$?
    done
    if [ $status -eq 11 ]; then
      sleep 0.5 # for the recorder to write what it holds
      live_window "$readings"
      live_judge_readings change "$readings" --from-bpm "$1" --what "$3"
      status=$?
    fi
  done
}
