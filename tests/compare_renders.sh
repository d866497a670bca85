#!/bin/sh
# Renders scenarios through lilv on the build machine and on 64-bit ARM
# (under qemu) with every plugin of each bundle, and compares the exact
# outputs byte for byte:
#   compare_renders.sh NATIVE_BUILD ARM64_BUILD SCENARIO...
# A difference fails with the first row that differs.
set -u
native=$1 arm64=$2
shift 2
out=$arm64/renders
mkdir -p "$out"
plugins=$(LV2_PATH=$(cd "$native/lv2" && pwd) lv2ls) || { echo "FAIL: lv2ls found no plugins"; exit 1; }
status=0
for scenario in "$@"; do
  name=$(basename "$scenario" .scenario)
  for plugin in $plugins; do
    for shape in blocks edges; do
      what="$name, <$plugin>, $shape"
      x86=$out/$name-$(echo "$plugin" | tr -c 'a-z0-9\n' _)-$shape.x86_64.csv
      arm=${x86%.x86_64.csv}.aarch64.csv
      "$native/render/tavrin-render" --bundle "$native/lv2/tavrin.lv2" --plugin "$plugin" \
        --scenario "$scenario" --csv $shape --exact --output "$x86" || { echo "FAIL: $what: x86-64 render"; status=1; continue; }
      qemu-aarch64 -L / "$arm64/render/tavrin-render" --bundle "$arm64/lv2/tavrin.lv2" --plugin "$plugin" \
        --scenario "$scenario" --csv $shape --exact --output "$arm" || { echo "FAIL: $what: aarch64 render"; status=1; continue; }
      if cmp -s "$x86" "$arm"; then
        echo "same bits on x86-64 and aarch64: $what, $(($(wc -l <"$x86") - 1)) rows"
      else
        awk -v what="$what" 'NR == FNR { row[FNR] = $0; rows = FNR; next }
          row[FNR] != $0 { printf "FAIL: %s: row %d differs\n  x86-64:  %s\n  aarch64: %s\n", what, FNR - 1, row[FNR], $0; found = 1; exit }
          END { if (!found) printf "FAIL: %s: the aarch64 render has %d rows, the x86-64 one %d\n", what, FNR - 1, rows - 1 }' \
          "$x86" "$arm"
        status=1
      fi
    done
  done
done
exit $status
