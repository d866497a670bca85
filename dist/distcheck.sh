#!/bin/sh
# Unpacks the source archive in a temporary folder, where there is no git,
# builds it there and runs the native suites but the live ones (which start
# JACK servers of fixed names, and are run by make check).
#   dist/distcheck.sh tavrin-VERSION.tar.xz JOBS
set -eu
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") jobs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xf "$archive" -C "$work"
tree=$(ls -d "$work"/tavrin-*)
[ ! -e "$tree/.git" ] || { echo "distcheck: the archive holds .git" >&2; exit 1; }
cd "$tree"
GIT_CEILING_DIRECTORIES=$work cmake -S . -B build -DTAVRIN_TESTS=ON -DTAVRIN_TOOLS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE live
echo "distcheck: $(basename "$archive") builds and passes its suites"
