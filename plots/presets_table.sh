#!/bin/sh
# The presets' table: each preset of the bundle, its bandwidth_in, and what
# the tracking table measured at that setting (a step of tempo, jitter).
#   plots/presets_table.sh PRESETS_TTL TRACKING_TABLE
set -eu
presets=$1 tracking=$2
echo "| preset | \`bandwidth_in\` | after a step of tempo: within 0.1 BPM | within 0.01 BPM | under ±1 ms of jitter: sd / peak |"
echo "|---|---|---|---|---|"
sed -n 's/.*rdfs:label "\([^"]*\)".*/\1/p; s/.*pset:value \([0-9.]*\).*/\1/p' "$presets" | paste -d'|' - - |
  while IFS='|' read -r label value; do
    awk -F' *[|] *' -v label="$label" -v w="${value%.0}" '
      $2 == "loop, bandwidth_in " w { sub(/.*, /, "", $6); sub(/.*, /, "", $7); row = $6 " | " $7 " | " $4 " BPM" }
      END { printf "| %s | %s | %s |\n", label, w, row ? row : "not in the tracking table | | " }' "$tracking"
  done
