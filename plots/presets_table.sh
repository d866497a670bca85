#!/bin/sh
# The presets' table: each preset of the bundle, its bandwidth_in and
# follow_in, and what the tracking table measured with those settings (two
# steps of tempo, a ramp, jitter).
#   plots/presets_table.sh PRESETS_TTL TRACKING_TABLE
set -eu
presets=$1 tracking=$2
echo "| preset | \`bandwidth_in\` | \`follow_in\` | 125 to 120 BPM: within 0.1 BPM | within 0.01 BPM | 97 to 140 BPM: within 0.1 BPM, beyond 140 | 97 to 140 BPM over 16 s: worst error | under ±1 ms of jitter: sd / peak |"
echo "|---|---|---|---|---|---|---|---|"
awk '
  /rdfs:label "/ { split($0, q, "\""); label = q[2] }
  /lv2:symbol "/ { split($0, q, "\""); symbol = q[2] }
  /pset:value / { value[symbol] = $2 }
  /^<.*#/ && label != "" { print label "|" value["bandwidth_in"] "|" value["follow_in"]; label = "" }
  END { if (label != "") print label "|" value["bandwidth_in"] "|" value["follow_in"] }' "$presets" |
  while IFS='|' read -r label bandwidth follow; do
    w=${bandwidth%.0}
    case $follow in 0*|"") on=off name="loop, bandwidth_in $w" ;; *) on=on name="curve, follow_in on, bandwidth_in $w" ;; esac
    awk -F' *[|] *' -v label="$label" -v w="$w" -v on="$on" -v name="$name" '
      $2 == name { sub(/.*, /, "", $7); sub(/.*, /, "", $8); sub(/.*, /, "", $9); row = $7 " | " $8 " | " $9 ", " $10 " | " $11 " | " $4 " BPM" }
      END { printf "| %s | %s | %s | %s |\n", label, w, on, row ? row : "not in the tracking table | | | | " }' "$tracking"
  done
