#!/usr/bin/env bash
# Runs each part of make check in turn, whatever became of the ones before,
# and closes with one line per part, its result and its time, so that a
# failure late in the run never hides what the earlier parts showed.
#   check/parts.sh MAKE PART...
# Fails when any part failed.
set -u
make=$1
shift
results=() failed=0
for part in "$@"; do
  echo "==== make $part"
  start=$SECONDS
  if "$make" "$part"; then
    verdict=passed
  else
    verdict=FAILED
    failed=$((failed + 1))
  fi
  results+=("$(printf '%-20s %s in %d min %02d s' "$part" "$verdict" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
done
echo "==== make check, part by part"
printf '%s\n' "${results[@]}"
echo "check: $(($# - failed)) passed, $failed failed"
[ $failed -eq 0 ]
