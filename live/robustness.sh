#!/usr/bin/env bash
# How the live tests hold up on a busy machine: runs both of them RUNS
# times on the chosen cores, beside a busy loop on each of those cores, with
# JACK in the chosen mode, and counts passes and failures; the judge counts
# the runs, locks and restarts that a disturbed clock made it roll again,
# and the start-ups of Ardour that lost their JACK connection and were done
# again (record_judge tally). The
# output of every run stays in the printed folder. TEST names one of them
# (end_to_end_test, ardour_end_to_end_test); both by default.
#   live/robustness.sh BUILD_DIR RUNS CORES realtime|no-realtime [TEST...]
#   e.g. live/robustness.sh build 20 0,1 no-realtime
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: robustness.sh BUILD_DIR RUNS CORES realtime|no-realtime}" && pwd)
runs=${2:?RUNS}
cores=${3:?CORES, as taskset takes them: 0,1 or 0-1}
case ${4:?realtime or no-realtime} in
  realtime) export CHAIN_REALTIME=yes ;;
  no-realtime) export CHAIN_REALTIME=no ;;
  *) echo "robustness.sh: the mode is realtime or no-realtime, not \"$4\"" >&2; exit 2 ;;
esac
logs=$(mktemp -d)
busy=()
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
trap 'exit 130' INT TERM

for core in $(echo "$cores" | tr ',' '\n' | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }'); do
  taskset -c "$core" sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "live tests, $runs runs on cores $cores beside ${#busy[@]} busy loops, JACK $4; output in $logs"
tests=("${@:5}")
[ ${#tests[@]} -gt 0 ] || tests=(end_to_end_test ardour_end_to_end_test)
for test in "${tests[@]}"; do
  passed=0 failed=0
  for ((run = 1; run <= runs; run++)); do
    out=$logs/$test-$run.log
    CHAIN_TALLY=$logs/$test-$run.tally CHAIN_SERVER=tavrin-robustness-$(echo "$cores" | tr -c "0-9\n" -)-$test \
      taskset -c "$cores" bash "$here/$test.sh" "$build" </dev/null >"$out" 2>&1
    status=$?
    if [ $status -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    echo "$test run $run: $([ $status -eq 0 ] && echo passed || echo FAILED), $("$build/record/record_judge" tally "$logs/$test-$run.tally")"
    grep '^note: ' "$out" | sed 's/^/    /'
    [ ! -f "$logs/$test-$run.tally" ] || cat "$logs/$test-$run.tally" >>"$logs/$test.tally"
  done
  echo "$test: $runs runs, $passed passed, $failed failed, $("$build/record/record_judge" tally "$logs/$test.tally")"
done
