# The end-to-end tests' checks, sourced after chain.sh: each check prints
# "ok" or "not ok" and counts failures; checks_end fails the test if any did.
CHECK_FAILURES=0

check() { # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "not ok: $what"
    CHECK_FAILURES=$((CHECK_FAILURES + 1))
  fi
}

# True when $1 and $2 lie within $3 of each other.
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(a - b <= d && b - a <= d) }'; }

# A value from signal_report's output in $report: field CHANNEL KEY.
field() { echo "$report" | grep "^channel=$1 " | tr ' ' '\n' | sed -n "s/^$2=//p"; }

checks_end() { # checks_end WHAT
  [ "$CHECK_FAILURES" -eq 0 ] || chain_fail "$CHECK_FAILURES checks failed"
  echo "$1: all checks passed"
}
