#!/bin/sh
# Runs the benchmark of run and writes its figures as a Markdown table: for
# each case and block length, the ratio to the floor and, in brackets,
# nanoseconds per frame; headed by the date, the processor and the compiler
# that built it.
#   bench/report.sh BENCH_RUN OUT.md
set -eu
bench=$1 out=$2
results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$bench" --benchmark_min_time=0.5 | tee "$results"
processor=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "Measured by \`make bench\` on $(date -u +%Y-%m-%d), $processor ($(nproc --all) cores), $(c++ --version | head -n 1):"
  echo
  awk '
    $1 ~ /\// {
      split($1, name, "/")
      ratio = ns = ""
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^ratio_to_floor=/) { ratio = substr($i, 16) }
        if ($i ~ /^ns_per_frame=/) { ns = substr($i, 14) }
      }
      if (!(name[1] in seen)) { seen[name[1]] = 1; cases[++ncases] = name[1] }
      if (!(name[2] in seen_len)) { seen_len[name[2]] = 1; lengths[++nlengths] = name[2] }
      cell[name[1], name[2]] = sprintf("%.2f (%.3f)", ratio, ns)
    }
    END {
      printf "| case |"
      for (l = 1; l <= nlengths; l++) printf " %s |", lengths[l]
      printf "\n|---|"
      for (l = 1; l <= nlengths; l++) printf "---|"
      printf "\n"
      for (c = 1; c <= ncases; c++) {
        printf "| %s |", cases[c]
        for (l = 1; l <= nlengths; l++) printf " %s |", cell[cases[c], lengths[l]]
        printf "\n"
      }
    }' "$results"
} >"$out"
echo "the figures are in $out"
