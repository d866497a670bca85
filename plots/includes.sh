#!/bin/sh
# Copies generated files into the Markdown files that show them, between
# the lines "<!-- begin FILE -->" and "<!-- end FILE -->", FILE relative to
# the top of the tree. With --check it changes nothing, names each copy that
# differs from its file, and fails if any does.
#   plots/includes.sh [--check] MARKDOWN...
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
check=no
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi
status=0
for markdown; do
  updated=$(mktemp)
  awk -v top="$top" '
    /^<!-- begin [^ ]+ -->$/ {
      print
      file = $3
      while ((getline line < (top "/" file)) > 0) print line
      close(top "/" file)
      skipping = 1
      next
    }
    /^<!-- end [^ ]+ -->$/ { skipping = 0 }
    !skipping' "$markdown" >"$updated"
  if cmp -s "$updated" "$markdown"; then
    rm "$updated"
  elif [ "$check" = yes ]; then
    echo "stale: $markdown holds an old copy of a generated file ($(grep -o '^<!-- begin [^ ]* -->' "$markdown" | cut -d' ' -f3 | tr '\n' ' ')); run make plots" >&2
    rm "$updated"
    status=1
  else
    cat "$updated" >"$markdown"
    rm "$updated"
  fi
done
exit $status
