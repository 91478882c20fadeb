#!/usr/bin/env bash
# One command from a fresh Debian machine to the configurator running on the
# simulated dongle: installs only what the demo needs and is missing, builds
# only the demo program (and its translations), starts it. The tests are
# ./scripts/test.sh's business.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --demo
MORV_BUILD_TESTS=OFF "$root/scripts/build.sh" --target morv-configurator-demo
exec "${BUILD_DIR:-$root/build}/app/morv-configurator-demo" "$@"
