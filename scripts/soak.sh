#!/bin/sh
# Soak: the main window over the simulated dongle for a set time (default
# 600 s) with reports at a high rate, random unplugs, edits and the
# configuration cycle. Prints memory and thread count over time; fails when
# memory grows 1 MB or more after warm-up, a reconnect leaves threads behind,
# or an acknowledged configure command never reached the dongle.
#
# Usage: scripts/soak.sh [seconds]
# SOAK_DRIVER names the driver; by default it is looked for in build/.
set -eu
seconds=${1:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
driver=${SOAK_DRIVER:-$here/build/tests/faults/soak_driver}
if [ ! -x "$driver" ]; then
    echo "soak driver not found: $driver (build the soak_driver target, or set SOAK_DRIVER)" >&2
    exit 2
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$driver" "$seconds"
