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
#   fuzz/  every fuzz target for MORV_FUZZ_SECONDS (60) seconds;
#   windows/  the Windows build (scripts/windows.sh: cross-built programs,
#          zip and installer) and its smoke test under wine.
# Any sanitizer report or fuzz crash fails the run. At the end it prints how
# long each stage took. Arguments go to the first stage's ctest.
#
# The builds that only need the processor (the sanitized builds, the fuzz
# build, the Windows toolkit) run beside the tests, in the idle scheduling
# class: the tests spend much of their time waiting for timers and windows,
# and a test never waits for such a build. Their logs are in background/
# under the build folder.
#
# MORV_QUICK=1 runs the first stage only, for a quick local run;
# MORV_SKIP_WINDOWS=1 leaves out the Windows stage. CI (CI=true) runs all.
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

# Jobs beside the tests. Each runs in a process group of its own (so that it
# can be stopped with all its compilers), in the idle scheduling class where
# the system allows it, else at the lowest priority. The stage that needs a
# job's result waits for it; a job still running when the script ends, by
# failure or interruption, is stopped.
background_dir=$build/background
declare -A background_pids=() background_starts=()
background()
{
  local name=$1
  shift
  mkdir -p "$background_dir"
  set -m
  (
    chrt --idle --pid 0 "$BASHPID" 2>/dev/null || true
    renice -n 19 -p "$BASHPID" >/dev/null
    "$@"
  ) >"$background_dir/$name.log" 2>&1 &
  background_pids[$name]=$!
  set +m
  background_starts[$name]=$(date +%s)
  echo "==== beside the tests: $name ($(date +%T); log: $background_dir/$name.log)"
}
await()
{
  local name=$1 status=0 waited_from
  waited_from=$(date +%s)
  wait "${background_pids[$name]}" || status=$?
  unset "background_pids[$name]"
  if [ "$status" -ne 0 ]; then
    echo "test.sh: $name failed (status $status); the end of its log ($background_dir/$name.log):" >&2
    tail -n 60 "$background_dir/$name.log" >&2
    exit 1
  fi
  echo "==== $name: done; waited $(( $(date +%s) - waited_from )) s for it" \
    "(started $(( $(date +%s) - background_starts[$name] )) s ago)"
}
stop_background()
{
  local pid
  for pid in "${background_pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
}
# A failed run prints the times of the stages it went through too.
on_exit()
{
  local status=$?
  stop_background
  [ "$status" -eq 0 ] || stage_summary
}
trap on_exit EXIT

quick=0
[ "${MORV_QUICK:-0}" = 1 ] && [ "${CI:-}" != true ] && quick=1
windows_stage=1
if { [ "${MORV_SKIP_WINDOWS:-0}" = 1 ] || [ "$quick" = 1 ]; } && [ "${CI:-}" != true ]; then
  windows_stage=0
fi

# Configures and builds a sanitized build (arguments after the sanitizers go
# to the build); the runtime options it writes make every report fatal, and
# are in force for the build too (test discovery runs the test programs). In
# the default build type they compile at -O1 with line tables only: about
# half the build time of -O2 -g, and every report still names file and line.
build_sanitized() {
  local dir=$1 sanitizers=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DMORV_SANITIZE="$sanitizers" -DMORV_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  . "$dir/sanitizer-env.sh"
  cmake --build "$dir" -j"$jobs" "$@"
}
asan=$build/asan
tsan=$build/tsan
tsan_targets=(platform_tests transport_tests link_tests link_connection_tests sim_tests mqtt_publisher_tests)
fuzz=$build/fuzz
build_fuzz() {
  cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER=clang++ -DMORV_WERROR=ON \
    -DMORV_FUZZ=ON -DMORV_BUILD_TESTS=OFF -DMORV_FUZZ_SECONDS="${MORV_FUZZ_SECONDS:-60}" >/dev/null
  cmake --build "$fuzz" -j"$jobs" --target fuzz_receiver fuzz_table
}

stage "packages"
"$root/scripts/install-deps.sh" --test
if [ "$windows_stage" = 1 ]; then
  # The cross compiler, wine and NSIS now, so that nothing installs packages
  # while the jobs beside the tests run.
  "$root/scripts/windows.sh" deps
fi

# The sanitized build gets the processor whenever the first stage's build
# and tests leave it idle.
[ "$quick" = 1 ] || background asan-build build_sanitized "$asan" address,undefined

stage "build and test"
"$root/scripts/build.sh"
(cd "$build" && "${xvfb[@]}" ctest "${ctest_args[@]}" "$@")

if [ "$quick" = 1 ]; then
  echo "MORV_QUICK=1: the Windows, package, sanitizer and fuzz stages are skipped"
  stage_summary
  exit 0
fi

stage "Debian packages: Debian's build flags (no warnings), lintian, install, purge"
nice -n 10 "$root/tests/deb/deb_test.sh" "$build/deb-test"

# The slowest tests whose worth lies in the program as users build it run
# once, in the first stage: the benchmarks (their figures mean nothing under
# a sanitizer), the soak (its memory bound would measure the sanitizer's
# quarantine) and the end-to-end runs of the demo (the same paths run in
# process under the sanitizers in the window tests). Every other test runs
# here again.
asan_once_only=(-LE '^(bench|soak)$' -E '^e2e\.demo\.')

stage "AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite but the tests run once"
await asan-build
# The remaining builds use this stage's waits, the longest of the run.
background tsan-build build_sanitized "$tsan" thread --target "${tsan_targets[@]}"
background fuzz-build build_fuzz
[ "$windows_stage" = 0 ] || background windows-toolkit "$root/scripts/windows.sh" toolkit
(
  . "$asan/sanitizer-env.sh"
  cd "$asan"
  "${xvfb[@]}" ctest "${ctest_args[@]}" "${asan_once_only[@]}"
)

stage "ThreadSanitizer: link, transport, connection manager, simulated dongle, MQTT publisher's threads"
tsan_tests='^(platform|transport|link|sim)\.|^mqtt\.MqttPublisherThreads\.'
await tsan-build
(
  . "$tsan/sanitizer-env.sh"
  cd "$tsan"
  # A test program of these areas that is not in the list above would be
  # left out without a word: refuse instead.
  if ctest -N | grep -E ': (platform|transport|link|sim)[a-z_]*_NOT_BUILT$'; then
    echo "test.sh: a platform, transport, link or sim test program is not built for ThreadSanitizer; add it to tsan_targets" >&2
    exit 1
  fi
  ctest "${ctest_args[@]}" -R "$tsan_tests"
)

stage "fuzzing, ${MORV_FUZZ_SECONDS:-60} s per target"
await fuzz-build
(
  cd "$fuzz"
  status=0
  ctest "${ctest_args[@]}" -L fuzz || status=$?
  # libFuzzer's closing figures per target: runs, coverage and corpus size.
  grep -E ' Testing: |^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' \
    Testing/Temporary/LastTest.log || true
  exit $status
)

if [ "$windows_stage" = 0 ]; then
  echo "MORV_SKIP_WINDOWS=1: the Windows stage is skipped"
else
  stage "Windows: cross build, installer, smoke test under wine"
  export MORV_WINDOWS_BUILD_DIR=${MORV_WINDOWS_BUILD_DIR:-$build/windows}
  export MORV_DIST_DIR=${MORV_DIST_DIR:-$MORV_WINDOWS_BUILD_DIR/dist}
  await windows-toolkit
  "$root/scripts/windows.sh" build check dist
  "${xvfb[@]}" "$root/tests/windows/smoke_test.sh" "$MORV_WINDOWS_BUILD_DIR" "$MORV_DIST_DIR"
fi
stage_summary
