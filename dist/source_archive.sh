#!/bin/sh
# Writes the source archive, tavrin-VERSION/ in a .tar.xz, with MANIFEST,
# the list of its files. In a git checkout: the tracked files of the commit
# checked out. In an unpacked archive, which has no git: the files its
# MANIFEST lists, packed again, so that a distribution builds its packages
# from the release archive as from a clone. Written to a temporary name
# first, so that a failure leaves no archive.
#   dist/source_archive.sh TOP VERSION OUT.tar.xz
set -eu
top=$1 version=$2 out=$3
part=$out.part
work=$(mktemp -d)
trap 'rm -rf "$work" "$part"' EXIT
if [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$top" && pwd -P)" ]; then
  git -C "$top" ls-tree -r --name-only HEAD >"$work/MANIFEST"
  echo MANIFEST >>"$work/MANIFEST"
  git -C "$top" -c tar.tar.xz.command="xz -9 -c" archive --format=tar.xz --prefix="tavrin-$version/" \
    --add-file="$work/MANIFEST" -o "$part" HEAD
elif [ -f "$top/MANIFEST" ]; then
  missing=$(cd "$top" && while IFS= read -r file; do [ -e "$file" ] || echo "$file"; done <MANIFEST)
  [ -z "$missing" ] ||
    { echo "make dist: files of the source archive are missing:" $missing >&2; exit 1; }
  tar -C "$top" -c --transform "s,^,tavrin-$version/," --owner=0 --group=0 --numeric-owner --sort=name \
    -T "$top/MANIFEST" | xz -9 -c >"$part"
else
  echo "make dist: $top is neither a git checkout nor an unpacked source archive (it has no MANIFEST)" >&2
  exit 1
fi
mv "$part" "$out"
echo "$out"
