#!/bin/sh
# Runs a command on the current X display beside a window manager (openbox),
# as a desktop runs the program: windows wear their title bars, and the
# toolkit does not look for a window manager again, with a round trip to the
# X server, on every frame it draws. The window manager goes when the command
# ends; the command's exit status is the script's.
#   scripts/with-window-manager.sh COMMAND [ARG ...]
set -e
command -v openbox >/dev/null || { echo "openbox is missing: scripts/install-deps.sh --test" >&2; exit 1; }
readonly WM_START_TENTHS=150
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null || true' EXIT
# Ready once it has announced itself on the root window.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    [ $i -le $WM_START_TENTHS ] || { echo "the window manager did not start" >&2; exit 1; }
    sleep 0.1
done
"$@"
