#!/bin/sh
# Runs a command on the current X display with a window manager (openbox),
# as a desktop runs the program: without one the toolkit looks for it
# again, with a round trip to the X server, on every frame it draws.
#   bench/with_window_manager.sh COMMAND [ARG ...]
set -e
command -v openbox >/dev/null || { echo "openbox is missing: scripts/install-deps.sh --test" >&2; exit 1; }
readonly WM_START_TENTHS=150
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null || true' EXIT
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    [ $i -le $WM_START_TENTHS ] || { echo "the window manager did not start" >&2; exit 1; }
    sleep 0.1
done
"$@"
