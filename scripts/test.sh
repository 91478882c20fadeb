#!/usr/bin/env bash
# One command from a fresh Debian machine to the whole test suite, headless:
# installs what is missing, builds (warnings as errors), runs every test in a
# virtual X server. Then, each in a build of its own under the build folder:
#   deb-test/ the Debian packages (scripts/deb.sh) built from clean with
#          Debian's flags, failing on any warning, checked by lintian,
#          installed, their programs run from /usr/bin, purged, and the
#          machine checked for leftovers (tests/deb/deb_test.sh; as root, or
#          with sudo); and a check that neither a default configuration nor
#          debian/rules makes a warning an error;
#   asan/  the whole suite again, built with AddressSanitizer and
#          UndefinedBehaviorSanitizer, but for the slow tests that only
#          mean something in the first stage's build (below);
#   tsan/  the platform, transport, link, connection-manager and simulated-dongle tests
#          and the MQTT publisher's thread tests, built with ThreadSanitizer;
#   fuzz/  every fuzz target for MORV_FUZZ_SECONDS (60) seconds.
# Any sanitizer report or fuzz crash fails the run. MORV_QUICK=1 stops after
# the first stage and skips the Windows stage, for a quick local run; CI runs them all. At the end it
# prints how long each stage took. Arguments go to
# the first stage's ctest.
#   windows/  the Windows build (scripts/windows.sh: cross-built programs,
#          zip and installer) and its smoke test under wine, second after
#          the first stage. MORV_SKIP_WINDOWS=1 (or MORV_QUICK=1) leaves it
#          out of a local run; never in CI (CI=true).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
build_type=${BUILD_TYPE:-RelWithDebInfo}
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
ctest_args=(--output-on-failure --timeout 600 -j"$jobs")

# Each stage's start is printed as it begins; how long each took, at the end.
stage_names=()
stage_starts=()
stage()
{
  stage_names+=("$*")
  stage_starts+=("$(date +%s)")
  echo "==== $* ($(date +%T))"
}
stage_summary()
{
  local i end
  stage_starts+=("$(date +%s)")
  echo "==== stage times"
  for i in "${!stage_names[@]}"; do
    end=${stage_starts[$((i + 1))]}
    printf '%6s s  %s\n' "$((end - stage_starts[i]))" "${stage_names[i]}"
  done
  printf '%6s s  in all, packages included\n' "$(( $(date +%s) - run_started ))"
}
run_started=$(date +%s)

stage "packages"
"$root/scripts/install-deps.sh" --test
stage "build and test"
"$root/scripts/build.sh"
(cd "$build" && "${xvfb[@]}" ctest "${ctest_args[@]}" "$@")

if { [ "${MORV_SKIP_WINDOWS:-0}" = 1 ] || [ "${MORV_QUICK:-0}" = 1 ]; } && [ "${CI:-}" != true ]; then
  echo "MORV_SKIP_WINDOWS=1 or MORV_QUICK=1: the Windows stage is skipped"
else
  stage "Windows: cross build, installer, smoke test under wine"
  export MORV_WINDOWS_BUILD_DIR=${MORV_WINDOWS_BUILD_DIR:-$build/windows}
  export MORV_DIST_DIR=${MORV_DIST_DIR:-$MORV_WINDOWS_BUILD_DIR/dist}
  "$root/scripts/windows.sh"
  "${xvfb[@]}" "$root/tests/windows/smoke_test.sh" "$MORV_WINDOWS_BUILD_DIR" "$MORV_DIST_DIR"
fi

if [ "${MORV_QUICK:-0}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "MORV_QUICK=1: the sanitizer and fuzz stages are skipped"
  stage_summary
  exit 0
fi

stage "Debian packages: Debian's build flags (no warnings), lintian, install, purge"
nice -n 10 "$root/tests/deb/deb_test.sh" "$build/deb-test"

# Configures a sanitized build; the runtime options it writes make every
# report fatal, and are in force for the build too (test discovery runs the
# test programs).
configure_sanitized() {
  local dir=$1 sanitizers=$2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DMORV_SANITIZE="$sanitizers" -DMORV_WERROR=ON >/dev/null
}

# The slowest tests whose worth lies in the program as users build it run
# once, in the first stage: the benchmarks (their figures mean nothing under
# a sanitizer), the soak (its memory bound would measure the sanitizer's
# quarantine) and the end-to-end runs of the demo (the same paths run in
# process under the sanitizers in the window tests). Every other test runs
# here again.
asan_once_only=(-LE '^(bench|soak)$' -E '^e2e\.demo\.')

stage "AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite but the tests run once"
asan=$build/asan
configure_sanitized "$asan" address,undefined
(
  . "$asan/sanitizer-env.sh"
  cmake --build "$asan" -j"$jobs"
  cd "$asan"
  "${xvfb[@]}" ctest "${ctest_args[@]}" "${asan_once_only[@]}"
)

stage "ThreadSanitizer: link, transport, connection manager, simulated dongle, MQTT publisher's threads"
tsan=$build/tsan
tsan_tests='^(platform|transport|link|sim)\.|^mqtt\.MqttPublisherThreads\.'
configure_sanitized "$tsan" thread
(
  . "$tsan/sanitizer-env.sh"
  cmake --build "$tsan" -j"$jobs" --target platform_tests transport_tests link_tests link_connection_tests sim_tests mqtt_publisher_tests
  cd "$tsan"
  # A test program of these areas that is not in the list above would be
  # left out without a word: refuse instead.
  if ctest -N | grep -E ': (platform|transport|link|sim)[a-z_]*_NOT_BUILT$'; then
    echo "test.sh: a platform, transport, link or sim test program is not built for ThreadSanitizer; add it above" >&2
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
stage_summary
