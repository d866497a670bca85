#!/bin/sh
# Runs a command as root inside a Debian root made by root.sh, on a layer
# of its own that is thrown away afterwards (the cached root stays as it
# was made), with /proc, /dev, a fresh /dev/shm and /tmp, and the files of
# FILES_DIR at /tavrin. Everything it mounts lives in a mount namespace of
# its own and goes with it.
#   systems/in_root.sh ROOT FILES_DIR COMMAND...
set -eu
root=$1 files=$2
shift 2
layer=$(mktemp -d)
trap 'rm -rf "$layer"' EXIT
mkdir -p "$layer/upper/tavrin" "$layer/work" "$layer/merged"
cp -a "$files/." "$layer/upper/tavrin/"
unshare --mount --propagation private sh -c '
  set -e
  layer=$1 root=$2
  shift 2
  mount -t overlay overlay -o "lowerdir=$root,upperdir=$layer/upper,workdir=$layer/work" "$layer/merged"
  mount -t proc proc "$layer/merged/proc"
  mount --rbind /dev "$layer/merged/dev"
  mount -t tmpfs tmpfs "$layer/merged/dev/shm"
  mount -t tmpfs tmpfs "$layer/merged/tmp"
  exec chroot "$layer/merged" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
' in_root "$layer" "$root" "$@"
