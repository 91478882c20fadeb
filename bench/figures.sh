#!/bin/sh
# Prints every figure of docs/performance.md, before and after, in one run:
#   bench/figures.sh BUILD_DIR [SECONDS [BEFORE_BUILD_DIR]]
# "After" is BUILD_DIR's harness. "Before" is BEFORE_BUILD_DIR's: a build of
# an earlier commit of the program with this commit's bench/e2e_bench.cpp
# copied in (the harness only uses what both have), made with
#   git archive COMMIT | tar -x -C SRC && cp bench/e2e_bench.cpp SRC/bench/ &&
#   cmake -S SRC -B BEFORE_BUILD_DIR && cmake --build BEFORE_BUILD_DIR --target morv_bench_e2e
# Without one, only the "after" figures and the floor are printed.
# The floor is a bare frame with one of each kind of widget the main window
# has: what the toolkit costs by itself; and the same frame changing rows of
# a list as often as the connected window must: what the toolkit costs to
# draw those changes. Every window runs beside a window manager, as on a
# desktop; the connected figures are also taken without one.
set -e
build=${1:?usage: bench/figures.sh BUILD_DIR [SECONDS [BEFORE_BUILD_DIR]]}
seconds=${2:-30}
before=${3:-}
display="$(dirname "$0")/../tests/gui/run_with_display.sh"

wm="$(dirname "$0")/../scripts/with-window-manager.sh"

run() {  # label, build, harness arguments...
  label=$1 dir=$2
  shift 2
  echo "== $label ($dir)"
  "$display" "$wm" "$dir/bench/morv_bench_e2e" "$@"
}

run_bare() {  # the same without a window manager
  label=$1 dir=$2
  shift 2
  echo "== $label, no window manager ($dir)"
  "$display" "$dir/bench/morv_bench_e2e" "$@"
}

for side in before after; do
  dir=$build
  if [ "$side" = before ]; then
    [ -n "$before" ] || continue
    dir=$before
  fi
  run "connected, five beacons every 4 s, $side" "$dir" idle "$seconds" 5
  run_bare "connected, five beacons every 4 s, $side" "$dir" idle "$seconds" 5
  run "no dongle, $side" "$dir" window "$seconds"
  run "never-acknowledging dongle, five interval beacons due, $side" "$dir" stall "$seconds"
  run "rates, $side" "$dir" rates "$seconds" 100 1000
  # The signal pane open on the first row (a build without it: the row
  # selected only, which is its baseline).
  run "connected, five beacons every 4 s, signal pane open, $side" "$dir" --signal-pane idle "$seconds" 5
  run "rates, signal pane open, $side" "$dir" --signal-pane rates "$seconds" 1000
done
run "floor: empty frame with the main window's kinds of widgets" "$build" empty "$seconds" all
run "floor: the same frame showing the row changes of five beacons" "$build" empty "$seconds" all changes
