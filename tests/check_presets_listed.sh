#!/bin/sh
# Checks that lv2info, as a user runs it, lists every preset of the bundle
# for a plugin:
#   check_presets_listed.sh LV2INFO LV2_PATH PLUGIN_URI PRESETS_TTL
set -u
lv2info=$1 path=$2 uri=$3 presets=$4
info=$(LV2_PATH=$path "$lv2info" "$uri") || { echo "FAIL: lv2info $uri"; exit 1; }
listed=$(echo "$info" | sed -n '/^\tPresets:/,/^$/p')
status=0
labels=$(sed -n 's/^\trdfs:label "\(.*\)" ;$/\1/p' "$presets")
[ -n "$labels" ] || { echo "FAIL: no preset labels in $presets"; exit 1; }
echo "$labels" | while IFS= read -r label; do
  echo "$listed" | grep -qF "$label" || { echo "FAIL: lv2info does not list \"$label\" for $uri"; exit 1; }
done || status=1
[ $status -eq 0 ] && echo "lv2info lists the presets of $uri"
exit $status
