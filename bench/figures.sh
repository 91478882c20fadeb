#!/bin/sh
# Prints every figure of docs/performance.md:
#   bench/figures.sh BUILD_DIR [SECONDS [BEFORE_BUILD_DIR]]
# "After" is BUILD_DIR's harness. "Before" is --literal (one report per read,
# one event per report, every row rewritten) of BEFORE_BUILD_DIR's harness
# when one is given (a build of the program from before this work, whose
# list was written cell by cell), else of BUILD_DIR's own.
# About 15 minutes at the default 60 s per measurement.
set -e
build=${1:?usage: bench/figures.sh BUILD_DIR [SECONDS [BEFORE_BUILD_DIR]]}
seconds=${2:-60}
before=${3:-$build}
display="$(dirname "$0")/../tests/gui/run_with_display.sh"
e2e="$build/bench/morv_bench_e2e"

echo "== micro-benchmarks"
"$build/bench/morv_bench_micro" --benchmark_min_time=0.5
echo "== rates before ($before)"
"$display" "$before/bench/morv_bench_e2e" --literal rates "$seconds" 100 300 1000
echo "== rates after"
"$display" "$e2e" rates "$seconds" 100 300 1000
echo "== idle before ($before)"
"$display" "$before/bench/morv_bench_e2e" --literal idle "$seconds"
echo "== idle after"
"$display" "$e2e" idle "$seconds"
echo "== main window, no dongle"
"$display" "$e2e" window "$seconds"
echo "== empty window; one with the main window's kinds of widgets"
"$display" "$e2e" empty 10
"$display" "$e2e" empty 10 all
