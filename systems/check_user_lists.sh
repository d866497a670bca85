#!/usr/bin/env bash
# What a user needs installed for make demo and make deb, and nothing more:
# a Debian 12 root (root.sh) with deps/build-packages, deps/demo-packages
# and deps/package-packages alone, in which the user nobody runs make demo
# (its dependency check, the bundle and the recorder built, the demo's
# readings) and make deb (the native package) in a clone of this commit.
#   systems/check_user_lists.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$top"/deps/build-packages "$top"/deps/demo-packages "$top"/deps/package-packages |
  grep -v '^#' | sort -u >"$work/packages"
root=$("$here/root.sh" bookworm amd64 "$work/packages") || exit 1
mkdir "$work/files"
git -C "$top" archive --format=tar --prefix=tree/ HEAD | tar -x -C "$work/files"
cp "$here/user_lists_inside.sh" "$work/files/"
"$here/in_root.sh" "$root" "$work/files" bash /tavrin/user_lists_inside.sh
