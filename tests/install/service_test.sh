#!/bin/bash
# The publisher's service as systemd and an operator meet it: the unit
# template passes `systemd-analyze verify`, its sandbox scores "OK" or
# better with `systemd-analyze security`, it runs as the unprivileged user
# morv with what the hardening needs; and the unit's own command line, with
# an options file in the example's form, publishes to a real Mosquitto
# broker: two instances side by side, one per dongle of a two-dongle
# gateway, each under its own site.
#
# Usage: service_test.sh SOURCE_DIR MORV_TEST_SCENES
set -u
root=$1
morv=$2
unit=$root/packaging/systemd/morv-publish@.service
example=$root/packaging/systemd/publish-example.conf

fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
command -v mosquitto >/dev/null && command -v mosquitto_sub >/dev/null || { echo "SKIP: no mosquitto"; exit 77; }

work=$(mktemp -d)
broker=""
pids=()
cleanup() {
    for pid in "${pids[@]}" $broker; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "-- the unit: verify, with the command it runs in place of /usr/bin/morv"
mkdir -p "$work/units"
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$(printf '%s\n' "$exec_line" | wc -l)" -eq 1 ] || fail "not one ExecStart line: $exec_line"
[ "$exec_line" = "/usr/bin/morv publish --config /etc/morv/publish-%i.conf" ] || fail "ExecStart is $exec_line"
sed "s|^ExecStart=/usr/bin/morv |ExecStart=$morv |" "$unit" >"$work/units/morv-publish@.service"
systemd-analyze verify --man=no "$work/units/morv-publish@floor1.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify has something to say: $(cat "$work/verify.log")"

echo "-- the sandbox: systemd-analyze security"
systemd-analyze security --offline=true "$work/units/morv-publish@floor1.service" >"$work/security.log" 2>&1 ||
    fail "systemd-analyze security: $(tail -n 5 "$work/security.log")"
level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p' "$work/security.log")
echo "   exposure: $level"
case ${level#* } in
    PERFECT|SAFE|OK) ;;
    *) fail "exposure level \"$level\", not OK or better: $(grep '✗' "$work/security.log")" ;;
esac

# What the sandbox must hold, whatever the score: no privileges, the user
# morv, hidraw only, the network families MQTT and udev need, restarts on
# failure (but not on a wrong option, a missing options file, no permission
# or a take-over, which a restart cannot mend).
for setting in User=morv Group=morv NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
               DevicePolicy=closed 'DeviceAllow=char-hidraw rw' CapabilityBoundingSet= \
               'RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK AF_UNIX' Restart=on-failure \
               'RestartPreventExitStatus=2 4 6'; do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
! grep -qE '^(PrivateDevices=yes|DynamicUser=)' "$unit" || fail "the unit hides the dongle from the service"
# A missing options file must fail where the journal shows it, not skip the unit.
! grep -qE '^Condition' "$unit" || fail "a condition skips the unit silently: $(grep '^Condition' "$unit")"

echo "-- restarts reach the start limit"
# systemd counts starts within StartLimitIntervalSec; a publisher that fails
# at once is started again every RestartSec, so StartLimitBurst starts must
# fit in the interval, or it restarts for ever.
seconds() { # a systemd time span (5s, 5min, 300) in seconds
    case $1 in
        *min) echo $(( ${1%min} * 60 )) ;; *s) echo "${1%s}" ;; *) echo "$1" ;;
    esac
}
restart_sec=$(seconds "$(sed -n 's/^RestartSec=//p' "$unit")")
interval=$(seconds "$(sed -n 's/^StartLimitIntervalSec=//p' "$unit")")
burst=$(sed -n 's/^StartLimitBurst=//p' "$unit")
[ -n "$restart_sec" ] && [ -n "$interval" ] && [ -n "$burst" ] ||
    fail "RestartSec, StartLimitIntervalSec and StartLimitBurst must all be set"
[ $(( (burst - 1) * restart_sec )) -lt "$interval" ] ||
    fail "$burst starts $restart_sec s apart never fit in $interval s: the start limit is never reached"
echo "   $burst starts in $interval s, $restart_sec s apart"
# systemd reads them as meant (in [Unit], as it wants them).
sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -q '^StartLimitBurst=' || fail "StartLimitBurst is not in [Unit]"

echo "-- the unit's command with options files: two instances side by side"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
[ "$(id -u)" -ne 0 ] || printf 'user %s\n' "$(id -un)" >>"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

mosquitto_sub -h 127.0.0.1 -p "$port" -v -t 'svc/#' >"$work/seen" 2>&1 &
pids+=($!)
# Each instance's file in the example's form: its broker, site and dongle.
for instance in wing-a:DEMO-0001 wing-b:DEMO-0002; do
    name=${instance%%:*} dongle=${instance#*:}
    sed -e "s|^broker = .*|broker = mqtt://127.0.0.1:$port|" -e "s|^site = .*|site = $name|" \
        -e "s|^#dongle = .*|dongle = $dongle|" "$example" >"$work/publish-$name.conf"
    printf 'topic-prefix = svc\nfor = 8\n' >>"$work/publish-$name.conf"
    command=$(printf '%s\n' "$exec_line" | sed -e "s|^/usr/bin/morv |$morv |" \
                                                -e "s|/etc/morv/publish-%i.conf|$work/publish-$name.conf|")
    # shellcheck disable=SC2086 # the unit's words, as systemd splits them
    MORV_DEMO_SCENE=two-dongles $command >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
done
for pid in "${pids[@]:1}"; do
    wait "$pid" || fail "an instance ended with $?: $(cat "$work"/*.err)"
done
sleep 0.5
grep -q '^svc/wing-a/status online$' "$work/seen" || fail "wing-a never said online: $(cat "$work/seen")"
grep -q '^svc/wing-b/status online$' "$work/seen" || fail "wing-b never said online: $(cat "$work/seen")"
grep -q '^svc/wing-a/beacons/100101 ' "$work/seen" || fail "wing-a published no demo beacon: $(cat "$work/seen")"
grep -q '^svc/wing-b/beacons/200201 ' "$work/seen" || fail "wing-b did not publish its dongle's beacon"
! grep -q '^svc/wing-b/beacons/1001' "$work/seen" || fail "wing-b published the other dongle's beacons"
! grep -q '^svc/wing-a/beacons/200201' "$work/seen" || fail "wing-a published the other dongle's beacon"
for name in wing-a wing-b; do
    ! grep -q $'\e' "$work/$name.err" || fail "colours on standard error off a terminal: $(cat "$work/$name.err")"
done

echo "-- a missing options file ends with 2 (no restart) and names the file"
missing_command=$(printf '%s\n' "$exec_line" | sed -e "s|^/usr/bin/morv |$morv |" \
                                                    -e "s|/etc/morv/publish-%i.conf|$work/publish-gone.conf|")
# shellcheck disable=SC2086 # the unit's words, as systemd splits them
MORV_DEMO_SCENE=demo $missing_command >"$work/gone.out" 2>"$work/gone.err"
code=$?
[ $code -eq 2 ] || fail "a missing options file ended with $code: $(cat "$work/gone.err")"
grep -q "publish-gone.conf" "$work/gone.err" || fail "the message does not name the file: $(cat "$work/gone.err")"
prevented=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit") "
for code in 2 4 6; do
    case $prevented in *" $code "*) ;; *) fail "exit code $code restarts the service" ;; esac
done

echo "-- a wrong option in the file ends with 2 (no restart) and names it"
printf 'broker = mqtt://127.0.0.1:%s\nmin-interval = soon\n' "$port" >"$work/publish-bad.conf"
MORV_DEMO_SCENE=demo "$morv" publish --config "$work/publish-bad.conf" >"$work/bad.out" 2>"$work/bad.err"
code=$?
[ $code -eq 2 ] || fail "a wrong option ended with $code: $(cat "$work/bad.err")"
grep -q -- "--min-interval" "$work/bad.err" || fail "the message does not name the option: $(cat "$work/bad.err")"
echo PASS
