#!/bin/sh
# Prints every figure of docs/performance.md, before (--literal) and after,
# from one build: bench/figures.sh BUILD_DIR [SECONDS]
# About 10 minutes at the default 60 s per measurement.
set -e
build=${1:?usage: bench/figures.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
display="$(dirname "$0")/../tests/gui/run_with_display.sh"
e2e="$build/bench/morv_bench_e2e"

echo "== micro-benchmarks"
"$build/bench/morv_bench_micro" --benchmark_min_time=0.5
for path in --literal ""; do
    echo "== rates ${path:-batched}"
    "$display" "$e2e" $path rates "$seconds" 100 300 1000
    echo "== idle ${path:-batched}"
    "$display" "$e2e" $path idle "$seconds"
done
echo "== main window, no dongle"
"$display" "$e2e" window "$seconds"
echo "== empty window; one with the main window's kinds of widgets"
"$display" "$e2e" empty 10
"$display" "$e2e" empty 10 all
