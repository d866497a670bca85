# Sourced by check_systems.sh on this machine and by inside.sh in a root:
# package_version NAME prints the upstream version of the installed package
# NAME (no epoch, no Debian revision), and fails when it is not installed.
package_version() {
  dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$1" 2>/dev/null | sed -n 's/^installed //p' | head -n 1 |
    sed 's/^[0-9]*://; s/[+~-].*//' | grep .
}
