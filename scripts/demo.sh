#!/usr/bin/env bash
# One command from a fresh Debian machine to the configurator running on the
# simulated dongle: installs what is missing, builds, starts the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/app/morv-configurator-demo" "$@"
