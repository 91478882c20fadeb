#!/bin/bash
# The window's size comes back as it was left, start after start, beside a
# window manager (run under scripts/with-window-manager.sh), which puts
# decorations around it: resized by the window manager as a person drags
# its edge, then started four times; and once more from a layout kept
# before the window manager had told the decorations' size, as a quick
# quit or a window manager that tells late leaves it.
#
# Usage: window_size_test.sh PROGRAM
set -u

E2E_NAME="window size"
program=$1
. "$(dirname "$0")/e2e_lib.sh"

readonly LEFT_WIDTH=1100
readonly LEFT_HEIGHT=650
readonly RESTARTS=4
readonly SIZE_TIMEOUT_S=5
readonly QUIT_BOUND_MS=15000

e2e_require xdotool xprop
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    e2e_fail "no window manager: run under scripts/with-window-manager.sh"

# The window's size without its decorations, as the X server has it.
window_size()
{
    xdotool getwindowgeometry --shell "$e2e_window" | awk -F= '/^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print w "x" h}'
}

# Waits until the window is WIDTHxHEIGHT; fails with what it is.
wait_size()
{
    local want=$1 seen="" end=$(( $(e2e_now_ms) + SIZE_TIMEOUT_S * 1000 ))
    while [ "$(e2e_now_ms)" -le $end ]; do
        seen=$(window_size)
        [ "$seen" = "$want" ] && return 0
        sleep 0.1
    done
    e2e_fail "$2: the window is $seen, not $want"
}

quit_program()
{
    xdotool windowactivate --sync "$e2e_window" key ctrl+q
    local started
    started=$(e2e_now_ms)
    while e2e_program_running; do
        [ $(( $(e2e_now_ms) - started )) -le $QUIT_BOUND_MS ] || e2e_fail "still running ${QUIT_BOUND_MS} ms after Ctrl+Q"
        sleep 0.05
    done
    wait "$e2e_program_pid" || e2e_fail "exit status $?"
}

kept_layout() { ls "$XDG_CONFIG_HOME"/*.conf 2>/dev/null | head -n 1; }

want="${LEFT_WIDTH}x${LEFT_HEIGHT}"
e2e_start_program "$program"
first=$(window_size)
xdotool windowsize "$e2e_window" $LEFT_WIDTH $LEFT_HEIGHT
wait_size "$want" "resized"
quit_program
echo "[figure] first window $first, left at $want"

for run in $(seq $RESTARTS); do
    e2e_start_program "$program"
    wait_size "$want" "start $run"
    quit_program
done
echo "[figure] $RESTARTS starts at $want"

# The toolkit's own keys as kept before the decorations were known: the
# outer size without them.
layout=$(kept_layout)
[ -n "$layout" ] || e2e_fail "no layout kept in $XDG_CONFIG_HOME"
sed -i "s/^w=.*/w=$LEFT_WIDTH/; s/^h=.*/h=$LEFT_HEIGHT/; s/^decor_\\(.\\)=.*/decor_\\1=0/" "$layout"
for run in 1 2; do
    e2e_start_program "$program"
    wait_size "$want" "start $run from a layout kept without decorations"
    quit_program
done
echo "PASS ($E2E_NAME)"
