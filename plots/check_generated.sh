#!/usr/bin/env bash
# Fails, naming each stale file, when a committed generated file (the plots
# in docs/plots/ and the tables in docs/) is not what make plots makes of
# the current code and bundle, or when a Markdown copy of a table is not
# its file: after a change to the tracking or to a preset, run make plots.
#   plots/check_generated.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$here/make_plots.sh" "$1" "$fresh" >/dev/null || { echo "FAIL: make_plots.sh"; exit 1; }
status=0 drawn_elsewhere=0
for file in $(cd "$fresh" && find plots ./*.md -type f | sort); do
  if cmp -s "$fresh/$file" "$top/docs/$file"; then
    continue
  fi
  # A plot whose renders and script are current was drawn by another
  # gnuplot or cairo: only its bytes differ.
  case $file in
    *.png) [ -f "$top/docs/$file" ] && drawn_elsewhere=1 && continue ;;
  esac
  echo "stale: docs/${file#./} is not what make plots makes now; run make plots"
  status=1
done
[ $drawn_elsewhere -eq 0 ] || [ $status -ne 0 ] ||
  echo "note: the plots were drawn by another gnuplot or cairo; what they are drawn from is current"
[ $drawn_elsewhere -eq 0 ] || [ $status -eq 0 ] ||
  echo "stale: what a plot is drawn from changed too; run make plots"

"$here/includes.sh" --check "$top/README.md" "$top"/docs/*.md || status=1
[ $status -eq 0 ] && echo "the generated plots and tables, and their copies, are current"
exit $status
