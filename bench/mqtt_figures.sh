#!/bin/sh
# The MQTT publisher's figure: messages per second and CPU at a report rate,
# beside the link alone at the same rate (the baseline), from one run:
#   bench/mqtt_figures.sh BUILD_DIR [SECONDS [REPORTS_PER_S]]
# Starts a Mosquitto broker of its own on 127.0.0.1 on a free port and
# counts at the broker, with mosquitto_sub, what reaches it.
set -e
build=${1:?usage: bench/mqtt_figures.sh BUILD_DIR [SECONDS [REPORTS_PER_S]]}
seconds=${2:-60}
rate=${3:-1000}
bench="$build/bench/morv_bench_mqtt"
tmp=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' "$port" "$(id -un)" >"$tmp/mosquitto.conf"
mosquitto -c "$tmp/mosquitto.conf" >"$tmp/broker.log" 2>&1 &
broker=$!
sub=""
trap 'kill $broker $sub 2>/dev/null; wait $broker 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1

echo "== baseline: the link alone, $rate reports/s, $seconds s"
"$bench" baseline "$seconds" "$rate"
echo "== publisher, $rate reports/s, $seconds s"
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'morv/bench/#' -q 1 >"$tmp/seen" &
sub=$!
"$bench" publish "$seconds" "$rate" "mqtt://127.0.0.1:$port"
kill $sub; wait $sub 2>/dev/null || true; sub=""
echo "  the broker passed on $(wc -l <"$tmp/seen") messages to a subscriber over the whole run (incl. start-up and the end)"
echo "== publisher with Home Assistant discovery, $rate reports/s, $seconds s"
"$bench" publish-ha "$seconds" "$rate" "mqtt://127.0.0.1:$port"
