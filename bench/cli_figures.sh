#!/usr/bin/env bash
# Figures of the morv tool: `morv monitor --format json` over the
# simulated dongle at RATE reports a second for SECONDS: reports the dongle
# sent against lines printed (every line parsed as JSON), reports lost to the
# input queue, CPU per report (the simulated dongle's own thread left out);
# the libraries `morv` links; resident memory of morv monitoring against the
# window's, both over the demo scene.
#
# Usage: bench/cli_figures.sh [BUILD_DIR] [RATE] [SECONDS]
set -euo pipefail
build=${1:-build}
rate=${2:-1000}
seconds=${3:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== morv monitor --format json, $rate reports/s for $seconds s"
MORV_DEMO_SCENE=bench MORV_DEMO_RATE=$rate MORV_DEMO_SECONDS=$seconds MORV_DEMO_LOG=$work/log \
  /usr/bin/time -f '%U %S %M' -o "$work/time" \
  "$build/tests/support/morv-test-scenes" monitor --format json --for $((seconds + 5)) > "$work/out.jsonl"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
lines = 0
with open(f"{work}/out.jsonl") as f:
    for line in f:
        json.loads(line)
        lines += 1
log = dict(l.split(" ", 1) for l in open(f"{work}/log").read().splitlines() if not l.startswith("frame"))
user, system, rss_kb = open(f"{work}/time").read().split()
sent = int(log["reports_sent"])
cpu_ms = (float(user) + float(system)) * 1000 - int(log["sim_cpu_ms"])
print(f"reports sent by the simulated dongle: {sent}")
print(f"lines printed (each parsed as JSON):  {lines}")
print(f"lost: {sent - lines} (input reports dropped by the queue: {log['dropped_reports']})")
print(f"CPU of morv without the simulated dongle's thread: {cpu_ms:.0f} ms, "
      f"{cpu_ms * 1000 / max(lines, 1):.1f} us per report")
print(f"peak resident memory: {int(rss_kb) / 1024:.1f} MiB")
PY

echo "== libraries of morv (no GUI library expected)"
ldd "$build/cli/morv" | awk '{print "  " $1}'
if ldd "$build/cli/morv" | grep -Eiq 'wx_|gtk|gdk|X11|cairo|pango'; then echo "  GUI LIBRARY LINKED"; fi

echo "== resident memory over the demo scene after 10 s"
rss_of() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
"$build/tests/support/morv-test-scenes" monitor --format json --for 15 > /dev/null &
cli=$!
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/morv-configurator-demo" &
gui_wrapper=$!
sleep 10
gui=$(pgrep -n -f "$build/app/morv-configurator-demo$" || true)
echo "  morv-demo monitor:          $(rss_of $cli) kB"
[ -n "$gui" ] && echo "  morv-configurator-demo:     $(rss_of "$gui") kB"
[ -n "$gui" ] && kill "$gui"
wait "$cli" || true
wait "$gui_wrapper" 2>/dev/null || true
