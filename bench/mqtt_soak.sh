#!/bin/bash
# Soak of `morv publish` as a long-running service sees it: 1000 reports/s
# from 30 beacons over the simulated dongle (the test build's
# morv-test-scenes, scene "bench") to a Mosquitto broker of its own, which is
# killed and started again every few minutes without persistence, so that
# every retained state must come from the publisher again.
#   bench/mqtt_soak.sh BUILD_DIR [SECONDS [RESTART_EVERY_S]]   (default 1800, 240)
# Prints the publisher's RSS, open file descriptors and threads every 30 s,
# and after each restart how long until the broker held all 30 states again.
# Fails when RSS grows by 1 MB or more after the first restart's warm-up,
# descriptors or threads grow, or a restart leaves a beacon without its state.
set -u
build=${1:?usage: bench/mqtt_soak.sh BUILD_DIR [SECONDS [RESTART_EVERY_S]]}
seconds=${2:-1800}
every=${3:-240}
readonly BEACONS=30 RATE=1000 SAMPLE_S=30 STATES_WAIT_S=30
morv=$build/tests/support/morv-test-scenes
[ -x "$morv" ] || { echo "not built: $morv" >&2; exit 2; }

tmp=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$tmp/mosquitto.conf"
[ "$(id -u)" -ne 0 ] || printf 'user %s\n' "$(id -un)" >>"$tmp/mosquitto.conf"
broker=""
publisher=""
start_broker() {
    mosquitto -c "$tmp/mosquitto.conf" >>"$tmp/broker.log" 2>&1 &
    broker=$!
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return; sleep 0.1; done
}
trap 'kill $broker $publisher 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Seconds until the broker holds a retained state of every beacon; -1 after
# STATES_WAIT_S.
states_back_after() {
    local start=$SECONDS n
    while [ $((SECONDS - start)) -lt $STATES_WAIT_S ]; do
        n=$(timeout 5 mosquitto_sub -h 127.0.0.1 -p "$port" -t 'soak/soak/beacons/+' --retained-only -W 2 -v 2>/dev/null |
            awk '$2 != "" { print $1 }' | sort -u | wc -l)
        [ "$n" -ge $BEACONS ] && { echo $((SECONDS - start)); return; }
        sleep 1
    done
    echo -1
}

start_broker
MORV_DEMO_SCENE=bench MORV_DEMO_RATE=$RATE MORV_DEMO_BEACONS=$BEACONS MORV_DEMO_SECONDS=$((seconds + 120)) \
    "$morv" publish --broker "mqtt://127.0.0.1:$port" --topic-prefix soak --site soak --for $((seconds + 15)) \
    >"$tmp/publisher.out" 2>"$tmp/publisher.err" &
publisher=$!

sample() {
    local rss fds threads
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$publisher/status" 2>/dev/null)
    fds=$(ls "/proc/$publisher/fd" 2>/dev/null | wc -l)
    threads=$(awk '/^Threads/ { print $2 }' "/proc/$publisher/status" 2>/dev/null)
    echo "$rss $fds $threads"
}
echo "soak: $seconds s at $RATE reports/s from $BEACONS beacons, broker restarted every $every s"
echo "   t(s)  RSS(kB)  fds  threads"
begin=$SECONDS
next_sample=0 next_restart=$every restarts=0 lost=0 warm=""
while [ $((SECONDS - begin)) -lt "$seconds" ]; do
    kill -0 "$publisher" 2>/dev/null || fail "the publisher ended early: $(tail -n 5 "$tmp/publisher.err")"
    t=$((SECONDS - begin))
    if [ "$t" -ge "$next_sample" ]; then
        read -r rss fds threads < <(sample)
        printf '%7d %8d %4d %8d\n' "$t" "$rss" "$fds" "$threads"
        echo "$t $rss $fds $threads" >>"$tmp/samples"
        next_sample=$((next_sample + SAMPLE_S))
    fi
    if [ "$t" -ge "$next_restart" ] && [ $((seconds - t)) -gt $((STATES_WAIT_S + 10)) ]; then
        kill -9 "$broker"; wait "$broker" 2>/dev/null
        sleep 2
        start_broker
        restarts=$((restarts + 1))
        back=$(states_back_after)
        echo "   restart $restarts at $t s: all $BEACONS states on the broker again after ${back} s"
        [ "$back" -ge 0 ] || lost=$((lost + 1))
        # Warm-up ends with the first reconnect: what a reconnect allocates once.
        [ -n "$warm" ] || { sleep 5; warm=$(sample); echo "   warm-up sample: $warm"; }
        next_restart=$((next_restart + every))
    fi
    sleep 1
done
final=$(sample)
end_states=$(states_back_after)
echo "   end: $final; all states on the broker after ${end_states} s"
wait "$publisher"
code=$?
echo "publisher: exit $code; $(tail -n 1 "$tmp/publisher.err")"
[ "$code" -eq 0 ] || fail "the publisher ended with $code: $(tail -n 5 "$tmp/publisher.err")"
[ "$lost" -eq 0 ] || fail "$lost restart(s) left a beacon without its state"
[ "$end_states" -ge 0 ] || fail "at the end a beacon had no state on the broker"
[ -n "$warm" ] || warm=$(head -n 1 "$tmp/samples" | cut -d' ' -f2-)
read -r warm_rss warm_fds warm_threads <<<"$warm"
read -r end_rss end_fds end_threads <<<"$final"
max_fds=$(awk '{ print $3 }' "$tmp/samples" | sort -n | tail -n 1)
echo "RSS $warm_rss kB after warm-up, $end_rss kB at the end; fds $warm_fds -> $end_fds (max $max_fds); threads $warm_threads -> $end_threads"
[ $((end_rss - warm_rss)) -lt 1024 ] || fail "RSS grew by $((end_rss - warm_rss)) kB"
[ "$end_fds" -le "$warm_fds" ] || fail "file descriptors grew from $warm_fds to $end_fds"
[ "$end_threads" -le "$warm_threads" ] || fail "threads grew from $warm_threads to $end_threads"
echo PASS
