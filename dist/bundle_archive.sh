#!/bin/sh
# Packs a built bundle folder into a .tar.xz that holds tavrin.lv2/, the
# same bytes for the same files: sorted, owned by root, stamped with the
# time of the last commit.
#   dist/bundle_archive.sh BUNDLE_DIR OUT.tar.xz
set -eu
bundle=$1 out=$2
mkdir -p "$(dirname "$out")"
stamp=$(git log -1 --format=%ct 2>/dev/null || echo 0)
tar --create --directory "$(dirname "$bundle")" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$stamp" --mode='u+rwX,go+rX,go-w' "$(basename "$bundle")" | xz -9 >"$out"
echo "$out"
