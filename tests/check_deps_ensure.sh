#!/bin/sh
# deps/ensure against stand-ins for dpkg, dpkg-query, apt-get and id that
# log what they are asked, one case a row: it runs nothing when nothing is
# missing (a package of two architectures included), says in one line what
# to install when it may not, installs what is missing as root, and waits
# for another apt's lock, within its bound; and the packages a list holds
# for each Debian release.
#   check_deps_ensure.sh DEPS_ENSURE
set -u
ensure=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir "$work/bin"
# The packages known to the stand-in dpkg, as "NAME ARCHITECTURE STATUS".
# -W -f=FORMAT NAME prints FORMAT for each architecture's copy, as dpkg-query
# does: ${Architecture} and ${db:Status-Status} filled in, \n a new line.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for argument; do
  case $argument in
    -W) ;;
    -f=* | --showformat=*) format=${argument#*=} ;;
    *) name=$argument ;;
  esac
done
awk -v name="$name" -v format="$format" '$1 == name {
    out = format
    gsub(/\$\{Architecture\}/, $2, out)
    gsub(/\$\{db:Status-Status\}/, $3, out)
    gsub(/\\n/, "\n", out)
    printf "%s", out
    found = 1
  } END { exit !found }' "$STATE/packages"
EOF
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/sh
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$STATE/foreign" ;;
  *) echo "dpkg $*" >>"$STATE/calls" ;;
esac
EOF
# Fails with apt's lock message while $STATE/locked counts down.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STATE/calls"
left=$(cat "$STATE/locked")
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) >"$STATE/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" >&2
  exit 100
fi
EOF
printf '#!/bin/sh\necho "$UID_OF_CALLER"\n' >"$work/bin/id"
printf '#!/bin/sh\ncat >/dev/null\n' >"$work/bin/debconf-set-selections"
chmod +x "$work/bin/"*

printf 'g++\nlv2-dev\nliblilv-0-0:arm64\n' >"$work/list"
everything='g++ amd64 installed
lv2-dev amd64 installed
lv2-dev arm64 installed
liblilv-0-0 arm64 installed'
# Only the arm64 copy of a package that both architectures can have.
native_missing='g++ amd64 installed
lv2-dev arm64 installed
liblilv-0-0 arm64 installed'
advice='tavrin needs these Debian packages; install them with: sudo apt-get update && sudo apt-get install --no-install-recommends lv2-dev'

# case_ WHAT UID LOCKED PACKAGES STATUS CALLS STDERR [ARGUMENT]: CALLS and
# STDERR are patterns; LOCKED is how many apt-get calls find the lock held.
case_() {
  what=$1
  rm -f "$work/calls"
  : >"$work/calls"
  echo arm64 >"$work/foreign"
  echo "$3" >"$work/locked"
  echo "$4" >"$work/packages"
  stderr=$(STATE=$work UID_OF_CALLER=$2 TAVRIN_APT_LOCK_WAIT=2 PATH="$work/bin:$PATH" \
    sh "$ensure" ${8:-} "$work/list" 2>&1 >/dev/null)
  got=$?
  calls=$(tr '\n' ';' <"$work/calls")
  [ "$got" -eq "$5" ] || fail "$what: exit status $got, not $5"
  case $calls in
    $6) ;;
    *) fail "$what: ran '$calls', not '$6'" ;;
  esac
  case $stderr in
    $7) ;;
    *) fail "$what: said '$stderr', not '$7'" ;;
  esac
}

case_ "all installed, one package for two architectures" 0 0 "$everything" 0 "" ""
case_ "all installed, as a user" 1000 0 "$everything" 0 "" ""
case_ "the native copy missing, as a user" 1000 0 "$native_missing" 1 "" "$advice"
case_ "the native copy missing, as root with --check" 0 0 "$native_missing" 1 "" "$advice" --check
case_ "the native copy missing, as root" 0 0 "$native_missing" 0 \
  "apt-get -o DPkg::Lock::Timeout=10 update -qq;apt-get -o DPkg::Lock::Timeout=10 install -y -qq --no-install-recommends lv2-dev;" \
  ""
case_ "another apt holds the lock for a while" 0 1 "$native_missing" 0 \
  "apt-get -o DPkg::Lock::Timeout=10 update -qq;apt-get -o DPkg::Lock::Timeout=10 update -qq;apt-get -o DPkg::Lock::Timeout=10 install -y -qq --no-install-recommends lv2-dev;" \
  ""
case_ "another apt keeps the lock" 0 100 "$native_missing" 1 "apt-get *update*" \
  "*another apt or dpkg has held its lock for 2 s; run this again when it is done"
# A package that a later release splits out of another: named from it on.
printf '# a comment\njackd2\njack-example-tools since 13  # the JACK tools\n' >"$work/release-list"
for release in 12 13 14 trixie/sid; do
  case $release in 12) expected='jackd2' ;; *) expected='jack-example-tools jackd2' ;; esac
  got=$(sh "$ensure" --list "$release" "$work/release-list" | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "--list $release: '$got', not '$expected '"
done
[ $status -eq 0 ] && echo "deps/ensure: all cases as expected"
exit $status
