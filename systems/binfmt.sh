# Sourced: runs aarch64 programs under qemu-user through binfmt_misc, and
# leaves the machine as it found it. binfmt_aarch64 mounts binfmt_misc and
# registers Debian's qemu-aarch64 handler (qemu-user-static's, with the F
# flag, so that it works inside a root) when they are missing;
# binfmt_restore takes back what it did. Runs at once share them, and the
# last one out takes back what the first one in did (markers beside the
# locks say what).
BINFMT=${TAVRIN_BINFMT:-/proc/sys/fs/binfmt_misc}
BINFMT_STATE=${TAVRIN_BINFMT_STATE:-/run/lock/tavrin-binfmt}
BINFMT_USE=""

# Each run holds a shared lock on STATE.use while it uses the handler;
# taking it and giving it back happen under STATE.entry, so that no run
# takes the handler back between another's registering and its using.
binfmt_aarch64() {
  local entry
  exec {entry}>"$BINFMT_STATE.entry"
  flock -x "$entry"
  if [ ! -e "$BINFMT/register" ]; then
    mount -t binfmt_misc binfmt_misc "$BINFMT" || { echo "binfmt.sh: cannot mount binfmt_misc" >&2; return 1; }
    : >"$BINFMT_STATE.mounted"
  fi
  if [ ! -e "$BINFMT/qemu-aarch64" ]; then
    grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf >"$BINFMT/register" ||
      { echo "binfmt.sh: cannot register qemu-aarch64" >&2; return 1; }
    : >"$BINFMT_STATE.registered"
  fi
  exec {BINFMT_USE}>"$BINFMT_STATE.use"
  flock -s "$BINFMT_USE"
  exec {entry}>&-
}

binfmt_restore() {
  [ -n "$BINFMT_USE" ] || return 0
  local entry
  exec {entry}>"$BINFMT_STATE.entry"
  flock -x "$entry"
  # The last one out is the only one holding the use.
  if flock -x -n "$BINFMT_USE"; then
    if [ -e "$BINFMT_STATE.registered" ]; then
      echo -1 >"$BINFMT/qemu-aarch64"
      rm -f "$BINFMT_STATE.registered"
    fi
    if [ -e "$BINFMT_STATE.mounted" ]; then
      umount "$BINFMT"
      rm -f "$BINFMT_STATE.mounted"
    fi
  fi
  exec {BINFMT_USE}>&- {entry}>&-
  BINFMT_USE=""
}
