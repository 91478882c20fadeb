#!/usr/bin/env bash
# One command from a fresh Debian machine to the whole test suite, headless:
# installs what is missing, builds, runs every test in a virtual X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
