#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR), warnings as errors.
# Arguments go to `cmake --build` (e.g. --target morv-configurator-demo).
# MORV_BUILD_TESTS=OFF leaves the tests and benchmarks out of the
# configuration (they need the test packages); the default is ON, set anew on
# every run so that a build folder the demo configured gets its tests back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
tests=${MORV_BUILD_TESTS:-ON}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DMORV_WERROR=ON \
  -DMORV_BUILD_TESTS="$tests" -DMORV_BUILD_BENCH="$tests" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
