#!/usr/bin/env bash
# Builds as users and distributions do, and fails on any warning there:
#   1. a default configuration treats no warning as an error (so a new
#      compiler's new warning cannot break a user's build);
#   2. a Release build (-O3) of the programs and the link tests;
#   3. a build with Debian's own flags (dpkg-buildflags: hardening,
#      -O2, -Werror=format-security, ...) of the same targets.
# 2 and 3 turn warnings into errors (MORV_WERROR) to catch each one. Only
# these targets are built, to keep the cost down: the programs, and the link
# tests, whose support code GCC's -O3 analysis has flagged before.
#
# Usage: scripts/check-build-flags.sh [WORK_DIR]   (default: build/flags)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${BUILD_DIR:-$root/build}/flags}
jobs=$(nproc)
targets=(morv-configurator morv-configurator-demo link_tests link_connection_tests)
mkdir -p "$work"

fail() { echo "check-build-flags: $*" >&2; exit 1; }

echo "-- default configuration: no -Werror"
cmake -S "$root" -B "$work/default" -DMORV_BUILD_BENCH=OFF >/dev/null
if grep -qE -- '-Werror( |")' "$work/default/compile_commands.json"; then
  fail "a default configuration compiles with -Werror"
fi

echo "-- Release"
cmake -S "$root" -B "$work/release" -DCMAKE_BUILD_TYPE=Release -DMORV_WERROR=ON -DMORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/release" -j"$jobs" --target "${targets[@]}"

echo "-- Debian's build flags"
command -v dpkg-buildflags >/dev/null || fail "dpkg-buildflags is missing (package dpkg-dev)"
(
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS)"
  CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  # CMake takes no CPPFLAGS of its own: they go with the compiler flags, as
  # debhelper's cmake support passes them.
  export CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
  echo "   CXXFLAGS=$CXXFLAGS"
  echo "   LDFLAGS=$LDFLAGS"
  cmake -S "$root" -B "$work/debian" -DCMAKE_BUILD_TYPE=None -DMORV_WERROR=ON -DMORV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/debian" -j"$jobs" --target "${targets[@]}"
)
echo "-- no warnings"
