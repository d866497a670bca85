# Sourced: runs aarch64 programs under qemu-user through binfmt_misc, and
# leaves the machine as it found it. binfmt_aarch64 mounts binfmt_misc and
# registers Debian's qemu-aarch64 handler (qemu-user-static's, with the F
# flag, so that it works inside a root) when they are missing;
# binfmt_restore takes back what it did.
BINFMT=/proc/sys/fs/binfmt_misc
BINFMT_MOUNTED=no BINFMT_REGISTERED=no

binfmt_aarch64() {
  if [ ! -e "$BINFMT/register" ]; then
    mount -t binfmt_misc binfmt_misc "$BINFMT" || { echo "binfmt.sh: cannot mount binfmt_misc" >&2; return 1; }
    BINFMT_MOUNTED=yes
  fi
  if [ ! -e "$BINFMT/qemu-aarch64" ]; then
    grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf >"$BINFMT/register" ||
      { echo "binfmt.sh: cannot register qemu-aarch64" >&2; return 1; }
    BINFMT_REGISTERED=yes
  fi
}

binfmt_restore() {
  [ "$BINFMT_REGISTERED" = no ] || echo -1 >"$BINFMT/qemu-aarch64"
  [ "$BINFMT_MOUNTED" = no ] || umount "$BINFMT"
  BINFMT_MOUNTED=no BINFMT_REGISTERED=no
}
