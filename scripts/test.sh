#!/usr/bin/env bash
# One command from a fresh Debian machine to the whole test suite, headless:
# installs what is missing, builds (warnings as errors), runs every test in a
# virtual X server. Then, each in a build of its own under the build folder:
#   flags/ the programs and the link tests built as a user (Release) and as
#          Debian (dpkg-buildflags) build them, failing on any warning, and a
#          check that a default configuration makes no warning an error;
#   asan/  the whole suite again, built with AddressSanitizer and
#          UndefinedBehaviorSanitizer;
#   tsan/  the link, transport, connection-manager and simulated-dongle tests,
#          built with ThreadSanitizer;
#   fuzz/  every fuzz target for MORV_FUZZ_SECONDS (60) seconds.
# Any sanitizer report or fuzz crash fails the run. MORV_QUICK=1 stops after
# the first stage, for a quick local run; CI runs them all. Arguments go to
# the first stage's ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
build_type=${BUILD_TYPE:-RelWithDebInfo}
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
ctest_args=(--output-on-failure --timeout 600 -j"$jobs")

stage() { echo "==== $* ($(date +%T))"; }

"$root/scripts/install-deps.sh" --test
stage "build and test"
"$root/scripts/build.sh"
(cd "$build" && "${xvfb[@]}" ctest "${ctest_args[@]}" "$@")

if [ "${MORV_QUICK:-0}" = 1 ]; then
  echo "MORV_QUICK=1: the sanitizer and fuzz stages are skipped"
  exit 0
fi

stage "Release and Debian build flags: no warnings"
nice -n 10 "$root/scripts/check-build-flags.sh" "$build/flags"

# Configures a sanitized build; the runtime options it writes make every
# report fatal, and are in force for the build too (test discovery runs the
# test programs).
configure_sanitized() {
  local dir=$1 sanitizers=$2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DMORV_SANITIZE="$sanitizers" -DMORV_WERROR=ON >/dev/null
}

stage "AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite"
asan=$build/asan
configure_sanitized "$asan" address,undefined
(
  . "$asan/sanitizer-env.sh"
  cmake --build "$asan" -j"$jobs"
  cd "$asan"
  "${xvfb[@]}" ctest "${ctest_args[@]}"
)

stage "ThreadSanitizer: link, transport, connection manager, simulated dongle"
tsan=$build/tsan
tsan_tests='^(link|sim)\.'
configure_sanitized "$tsan" thread
(
  . "$tsan/sanitizer-env.sh"
  cmake --build "$tsan" -j"$jobs" --target link_tests link_connection_tests sim_tests
  cd "$tsan"
  # A test program of these areas that is not in the list above would be
  # left out without a word: refuse instead.
  if ctest -N | grep -E ': (link|sim)[a-z_]*_NOT_BUILT$'; then
    echo "test.sh: a link or sim test program is not built for ThreadSanitizer; add it above" >&2
    exit 1
  fi
  ctest "${ctest_args[@]}" -R "$tsan_tests"
)

stage "fuzzing, ${MORV_FUZZ_SECONDS:-60} s per target"
fuzz=$build/fuzz
cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER=clang++ -DMORV_WERROR=ON \
  -DMORV_FUZZ=ON -DMORV_BUILD_TESTS=OFF -DMORV_FUZZ_SECONDS="${MORV_FUZZ_SECONDS:-60}" >/dev/null
cmake --build "$fuzz" -j"$jobs" --target fuzz_receiver fuzz_table
(
  cd "$fuzz"
  status=0
  ctest "${ctest_args[@]}" -L fuzz || status=$?
  # libFuzzer's closing figures per target: runs, coverage and corpus size.
  grep -E ' Testing: |^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' \
    Testing/Temporary/LastTest.log || true
  exit $status
)
stage "done"
