#!/bin/sh
# mmdebstrap's essential hook for an emulated root: byte-compiling Python's
# library as it installs (python3 comes with jackd2) takes most of the time
# of making a root under qemu. Until bytecompile_on.sh, the interpreter the
# suite's python3 names is a stand-in that skips byte-compiling and runs
# everything else; Python compiles what it imports when it imports it.
#   systems/bytecompile_off.sh ROOT
set -eu
root=$1
python=$(chroot "$root" apt-cache depends python3-minimal |
  sed -n 's/^ *\(Pre\)\{0,1\}Depends: \(python3\.[0-9][0-9]*\)-minimal$/\2/p' | head -n 1)
[ -n "$python" ] || exit 0
echo "$python" >"$root/.bytecompile-off"
chroot "$root" dpkg-divert --quiet --local --rename --divert "/usr/bin/$python.real" --add "/usr/bin/$python"
cat >"$root/usr/bin/$python" <<STANDIN
#!/bin/sh
case " \$* " in *py_compile.py*|*py3compile*) exit 0 ;; esac
exec /usr/bin/$python.real "\$@"
STANDIN
chmod 755 "$root/usr/bin/$python"
echo "bytecompile_off.sh: $python byte-compiles nothing until bytecompile_on.sh"
