#!/bin/sh
# Checks the rules that the shipped library keeps on every architecture:
#   check_library.sh LIBRARY READELF NM
# - it needs nothing but the C library at load time (libc, libm, and on some
#   targets glibc's own loader, which holds the stack guard);
# - it exports exactly one symbol, lv2_descriptor;
# - full RELRO, a non-executable stack, stack protector and fortified calls.
set -u
library=$1 readelf=$2 nm=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

needed=$("$readelf" -dW "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so.*|libm.so.*|ld-linux-*.so.*) ;;
    *) fail "needs $lib" ;;
  esac
done
echo "$needed" | grep -q '^libc\.so' || fail "does not name the C library"

exported=$("$nm" -D --defined-only "$library" | awk '$2 ~ /^[A-Z]$/ {print $3}')
[ "$exported" = lv2_descriptor ] || fail "exports: $(echo $exported)"

"$readelf" -lW "$library" | grep -q 'GNU_RELRO' || fail "no RELRO segment"
"$readelf" -dW "$library" | grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' || fail "not bound now (partial RELRO)"
"$readelf" -lW "$library" | grep 'GNU_STACK' | grep -q 'RWE' && fail "executable stack"
"$readelf" -lW "$library" | grep -q 'GNU_STACK' || fail "no GNU_STACK note"
"$nm" -D --undefined-only "$library" | grep -q '__stack_chk_fail' || fail "no stack protector"
"$nm" -D --undefined-only "$library" | grep -v __stack_chk | grep -Eq '__[a-z]+_chk' || fail "no fortified calls"

[ $status -eq 0 ] && echo "library rules hold: $library"
exit $status
