# The end-to-end tests' checks, sourced after chain.sh: each check of a run
# is held until checks_judge_run prints it, "ok" or "not ok", and counts
# the failures; checks_end fails the test if any did.
# Also the lock and the restart that both tests drive, by one rule: the
# readings decide, and the records only explain readings that lie outside
# the bound. A disturbed clock rolls again, a bounded number of times, and
# says so; readings off with a whole clock fail.
#
# The test defines roll_start (Start), roll_continue (Continue) and
# roll_stop (Stop) for its host's transport.
CHECK_FAILURES=0
LIVE_BOUND=0.05   # BPM
LIVE_ROLLS=0      # rolls started

CHECK_RUN=()      # the checks of the run under way, held until it is judged
CHECK_RUN_FAILURES=0

check() { # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then
    CHECK_RUN+=("ok: $what")
  else
    CHECK_RUN+=("not ok: $what")
    CHECK_RUN_FAILURES=$((CHECK_RUN_FAILURES + 1))
  fi
}

# Adds the checks that record_judge makes of the record to the run's:
#   judge_record transport|resume OPTIONS... (record/record_judge.cpp)
judge_record() {
  local line
  while IFS= read -r line; do
    CHECK_RUN+=("$line")
    [[ $line != "not ok: "* ]] || CHECK_RUN_FAILURES=$((CHECK_RUN_FAILURES + 1))
  done < <("$CHAIN_RECORD_TOOLS/record_judge" "$@" --from "$CHAIN_RECORDING_FROM" "$CHAIN_RECORDING" ||
    echo "not ok: record_judge could not judge $CHAIN_RECORDING")
}

# Ends a run's checks, before the chain stops: with every check in its
# bound, or with a whole record, they stand as they are. A check outside
# its bound in a disturbed record (the source lost or moved a tick, a client
# or the recorder missed a cycle, the recorder lost events) says what
# disturbed it and returns 1, for the run to be made again, at most
# $2 times in all ($1 is this attempt); the last attempt's checks stand.
checks_judge_run() { # checks_judge_run ATTEMPT ATTEMPTS WHAT
  local line
  if [ "$CHECK_RUN_FAILURES" -gt 0 ] && [ "$1" -lt "$2" ]; then
    chain_unmark
    chain_disturbance
    if [ -n "$CHAIN_DISTURBANCE" ]; then
      echo "note: $3$CHECK_RUN_FAILURES checks outside their bounds, attempt $1, with a disturbed record: $CHAIN_DISTURBANCE"
      for line in "${CHECK_RUN[@]}"; do
        [[ $line == "not ok: "* ]] && echo "note:   ${line#not ok: }"
      done
      echo "note: $3making the run again"
      CHECK_RUN=() CHECK_RUN_FAILURES=0
      return 1
    fi
  fi
  printf '%s\n' "${CHECK_RUN[@]}"
  CHECK_FAILURES=$((CHECK_FAILURES + CHECK_RUN_FAILURES))
  CHECK_RUN=() CHECK_RUN_FAILURES=0
}

# True when $1 and $2 lie within $3 of each other.
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(a - b <= d && b - a <= d) }'; }


checks_end() { # checks_end WHAT
  [ "$CHECK_FAILURES" -eq 0 ] || chain_fail "$CHECK_FAILURES checks failed"
  echo "$1: all checks passed"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", b - a }'; }

live_roll() { # live_roll start|continue
  LIVE_ROLL_FROM=$(date +%s.%N)
  LIVE_ROLLS=$((LIVE_ROLLS + 1))
  "roll_$1"
}

# The lock, then the restart, at $1 BPM with a stop of $2 seconds; then
# their two checks, each described after the prefix $3.
live_readings() {
  live_lock "$1"
  live_restart "$1" "$2"
  check "$3bpm_out locked at $LIVE_LOCKED and stayed within $LIVE_BOUND BPM of $1$LIVE_LOCK_VERDICT (read:$LIVE_LOCK_READINGS)" \
    [ -n "$LIVE_LOCKED" ]
  check "$3after a $2 s silent stop and a new roll, bpm_out stayed within $LIVE_BOUND BPM$LIVE_RESTART_VERDICT (read:$LIVE_RESTART_READINGS)" \
    [ -z "$LIVE_RESTART_VERDICT" ]
}

# The lock, from a Start: six readings in a row, 3 s, within LIVE_BOUND of
# $1, from 2 s of the roll on, within 25 s. Without a lock by then, a
# disturbed clock reads on for 17 s more, twice at most. Sets LIVE_LOCKED
# (the first reading of the six, or nothing), LIVE_LOCK_READINGS and, when
# there was no lock, LIVE_LOCK_VERDICT.
live_lock() {
  local bpm=$1 deadline=25 extensions=0 streak=0
  LIVE_LOCKED="" LIVE_LOCK_READINGS="" LIVE_LOCK_VERDICT=""
  live_roll start
  chain_mark
  while [ $streak -lt 6 ]; do
    if [ "$(seconds_since "$LIVE_ROLL_FROM")" -ge $deadline ]; then
      chain_disturbance
      if [ -z "$CHAIN_DISTURBANCE" ]; then
        LIVE_LOCK_VERDICT=", with a whole clock"
        return
      fi
      if [ $extensions -eq 2 ]; then
        LIVE_LOCK_VERDICT=", each window with a disturbed clock: $CHAIN_DISTURBANCE"
        return
      fi
      echo "note: $bpm BPM: no lock within $deadline s: $CHAIN_DISTURBANCE; reading on for 17 s"
      extensions=$((extensions + 1)) deadline=$((deadline + 17))
      chain_mark
    fi
    sleep 0.5
    chain_read_bpm
    LIVE_LOCK_READINGS="$LIVE_LOCK_READINGS $CHAIN_BPM"
    if [ "$(seconds_since "$LIVE_ROLL_FROM")" -ge 2 ] && within "$CHAIN_BPM" "$bpm" $LIVE_BOUND; then
      [ $streak -eq 0 ] && LIVE_LOCKED=$CHAIN_BPM
      streak=$((streak + 1))
    else
      streak=0
    fi
  done
}

# The restart, after the lock: a stop of $2 seconds, in which the source
# sends no clock, then Continue; the six readings of the next 3 s must lie
# within LIVE_BOUND of $1. When they do not and the clock was disturbed
# since the roll before the stop began, the restart is tried again, twice
# at most, after 8 s of rolling for the loop to recover. Sets
# LIVE_RESTART_READINGS and, when the readings did not hold,
# LIVE_RESTART_VERDICT.
live_restart() {
  local bpm=$1 stopped=$2 attempt outside
  LIVE_RESTART_VERDICT=""
  for attempt in 1 2 3; do
    if [ $attempt -gt 1 ]; then
      live_roll continue
      chain_mark
      sleep 8
    fi
    roll_stop
    sleep "$stopped"
    live_roll continue
    LIVE_RESTART_READINGS="" outside=0
    for _ in 1 2 3 4 5 6; do
      sleep 0.5
      chain_read_bpm
      LIVE_RESTART_READINGS="$LIVE_RESTART_READINGS $CHAIN_BPM"
      within "$CHAIN_BPM" "$bpm" $LIVE_BOUND || outside=$((outside + 1))
    done
    roll_stop
    [ $outside -eq 0 ] && return
    sleep 0.5 # for the recorder to write what it holds
    chain_disturbance
    if [ -z "$CHAIN_DISTURBANCE" ]; then
      LIVE_RESTART_VERDICT=", with a whole clock"
      return
    fi
    echo "note: $bpm BPM: restart $attempt read:$LIVE_RESTART_READINGS; $CHAIN_DISTURBANCE"
    [ $attempt -eq 3 ] || echo "note: $bpm BPM: rolling the restart again"
  done
  LIVE_RESTART_VERDICT=", three restarts, each with a disturbed clock"
}
