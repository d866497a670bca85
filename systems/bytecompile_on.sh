#!/bin/sh
# mmdebstrap's customize hook after bytecompile_off.sh: the interpreter
# comes back in place of the stand-in.
#   systems/bytecompile_on.sh ROOT
set -eu
root=$1
[ -f "$root/.bytecompile-off" ] || exit 0
python=$(cat "$root/.bytecompile-off")
rm -f "$root/usr/bin/$python" "$root/.bytecompile-off"
chroot "$root" dpkg-divert --quiet --local --rename --remove "/usr/bin/$python"
