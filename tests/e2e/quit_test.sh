#!/bin/bash
# Starts the configurator, quits it one way, and checks that the window goes
# at once and the process ends within a bound. Run on an X server without a
# window manager (xvfb-run), so every input reaches the program itself.
#
# Usage: quit_test.sh WAY PROGRAM CLOSE_REQUEST_TOOL [SETTLE_S]
#   WAY: menu_keyboard | menu_mouse | alt_f4 | button_keyboard | close_request
#   SETTLE_S: seconds to let the program run before quitting (default 1)
set -u

way=$1
program=$2
close_request=$3
settle_s=${4:-1}

readonly TITLE="MORV Beacon Configurator"
readonly WINDOW_TIMEOUT_S=15
readonly HIDE_BOUND_MS=3000   # the window goes at once, before the link has stopped
readonly END_BOUND_MS=5000    # the link stops within 1.5 s in every state; slack for a busy machine
readonly POLL_S=0.05
readonly SKIP=77

command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit $SKIP; }

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT

now_ms() { date +%s%3N; }
fail() { echo "FAIL ($way): $*"; exit 1; }

window=$(timeout $WINDOW_TIMEOUT_S xdotool search --sync --onlyvisible --name "^$TITLE" | head -n 1)
[ -n "$window" ] || fail "no window titled \"$TITLE\" within ${WINDOW_TIMEOUT_S} s"
sleep "$settle_s"
kill -0 $pid 2>/dev/null || fail "the program ended by itself"

# Without a window manager the keyboard follows the pointer: rest it on the list.
xdotool mousemove --window "$window" 300 120
sleep 0.2

started=$(now_ms)
case $way in
menu_keyboard)
    xdotool key alt+f          # the menu's mnemonic "&File"
    sleep 0.3
    xdotool key q              # its item's mnemonic "&Quit"
    ;;
menu_mouse)
    xdotool mousemove --window "$window" 18 12 click 1   # "File"
    sleep 0.3
    xdotool mousemove --window "$window" 30 87 click 1   # "Quit", under Save, Record and a separator
    ;;
alt_f4)
    xdotool key alt+F4         # the menu item's accelerator
    ;;
button_keyboard)
    xdotool key Tab            # from the list to the "Quit" button
    sleep 0.2
    xdotool key space
    ;;
close_request)
    "$close_request" "$window" || fail "close request not sent"
    ;;
*)
    fail "unknown way"
    ;;
esac

hidden=""
ended=""
while [ -z "$ended" ]; do
    elapsed=$(( $(now_ms) - started ))
    if ! kill -0 $pid 2>/dev/null; then
        ended=$elapsed
        [ -n "$hidden" ] || hidden=$elapsed
    elif [ -z "$hidden" ] && ! xdotool search --onlyvisible --name "^$TITLE" >/dev/null 2>&1; then
        hidden=$elapsed
    fi
    [ "$elapsed" -le "$END_BOUND_MS" ] || fail "still running ${END_BOUND_MS} ms after the quit"
    sleep $POLL_S
done
wait $pid
status=$?
trap - EXIT

echo "[figure] $way: window gone after ${hidden} ms, process ended after ${ended} ms (exit ${status})"
[ "$hidden" -le "$HIDE_BOUND_MS" ] || fail "window still shown ${hidden} ms after the quit"
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS ($way)"
