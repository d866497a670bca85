#!/bin/sh
# Renders scenarios through lilv with every plugin of two bundles, each by
# its own tavrin-render (an aarch64 one runs under qemu), and compares the
# exact outputs byte for byte:
#   compare_renders.sh OUT_DIR NAME_A "RENDER_A" BUNDLE_A NAME_B "RENDER_B" BUNDLE_B SCENARIO...
# e.g. compare_renders.sh build-arm64/renders x86-64 build/render/tavrin-render build/lv2/tavrin.lv2 \
#        aarch64 "qemu-aarch64 -L / build-arm64/render/tavrin-render" build-arm64/lv2/tavrin.lv2 s.scenario
# The plugins are those that lv2ls finds in bundle A. A difference fails
# with the first row that differs.
set -u
out=$1 name_a=$2 render_a=$3 bundle_a=$4 name_b=$5 render_b=$6 bundle_b=$7
shift 7
mkdir -p "$out"
plugins=$(LV2_PATH=$(cd "$(dirname "$bundle_a")" && pwd) lv2ls) || { echo "FAIL: lv2ls found no plugins"; exit 1; }
status=0
for scenario in "$@"; do
  name=$(basename "$scenario" .scenario)
  for plugin in $plugins; do
    for shape in blocks edges; do
      what="$name, <$plugin>, $shape"
      a=$out/$name-$(echo "$plugin" | tr -c 'a-z0-9\n' _)-$shape.$(echo "$name_a" | tr -c 'a-z0-9\n' _).csv
      b=$out/$name-$(echo "$plugin" | tr -c 'a-z0-9\n' _)-$shape.$(echo "$name_b" | tr -c 'a-z0-9\n' _).csv
      $render_a --bundle "$bundle_a" --plugin "$plugin" --scenario "$scenario" --csv $shape --exact --output "$a" ||
        { echo "FAIL: $what: render of $name_a"; status=1; continue; }
      $render_b --bundle "$bundle_b" --plugin "$plugin" --scenario "$scenario" --csv $shape --exact --output "$b" ||
        { echo "FAIL: $what: render of $name_b"; status=1; continue; }
      if cmp -s "$a" "$b"; then
        echo "same bits from $name_a and $name_b: $what, $(($(wc -l <"$a") - 1)) rows"
      else
        awk -v what="$what" -v name_a="$name_a" -v name_b="$name_b" 'NR == FNR { row[FNR] = $0; rows = FNR; next }
          row[FNR] != $0 { printf "FAIL: %s: row %d differs\n  %s: %s\n  %s: %s\n", what, FNR - 1, name_a, row[FNR], name_b, $0; found = 1; exit }
          END { if (!found) printf "FAIL: %s: the render of %s has %d rows, that of %s %d\n", what, name_b, FNR - 1, name_a, rows - 1 }' \
          "$a" "$b"
        status=1
      fi
    done
  done
done
exit $status
