#!/usr/bin/env bash
# Two runs of the live chain at once from one build tree, as two clones'
# make check or two developers' make demo on one machine run them: each
# takes a JACK server name of its own (a run that found its name taken could
# not start its server), and both pass.
#   live/two_at_once_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: two_at_once_test.sh BUILD_DIR}" && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for bpm in 125 90; do
  bash "$here/demo.sh" "$build" $bpm </dev/null >"$logs/$bpm.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do
  wait "${pids[i]}" || status=1
done
for bpm in 125 90; do
  echo "---- the run at $bpm BPM"
  cat "$logs/$bpm.log"
done
# A run whose server name another run holds cannot start its server.
[ "$status" -eq 0 ] || { echo "FAILED: a run failed beside the other"; exit 1; }
echo "two runs at once: both passed"
