#!/usr/bin/env bash
# Takes the README's pictures of the demo configurator: the main window with
# its beacons (on the light and the dark theme), the edit dialog, the About
# box, the signal history pane and the search bar, as PNG files in docs/.
# Runs in a virtual X server of its own (Xvfb, with the openbox window
# manager so that the windows wear their title bars) unless $DISPLAY is set;
# needs a build (scripts/build.sh) and the packages of scripts/install-deps.sh.
#
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: docs/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${1:-$root/docs}
demo=$build/app/morv-configurator-demo

readonly TITLE="MORV Beacon Configurator"
readonly SCREEN="1024x768x24"
readonly WINDOW_TIMEOUT_S=15
readonly BEACONS_S=8     # the dongle comes up and every first beacon reports
readonly STEP_S=0.5
readonly SIGNAL_S=45     # the selected beacon (every 4 s) draws a line of a dozen points
readonly PANE_WINDOW_SIZE="760 560"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 $SCREEN" "$root/scripts/with-window-manager.sh" "$0" "$@"
fi
[ -x "$demo" ] || { echo "No demo program at $demo: run scripts/build.sh first." >&2; exit 1; }
mkdir -p "$out"
# Each run of the demo starts from the window as first opened, and leaves
# the user's remembered layout alone.
config_dirs=()
fresh_config() {
    XDG_CONFIG_HOME=$(mktemp -d)
    export XDG_CONFIG_HOME
    config_dirs+=("$XDG_CONFIG_HOME")
}
fresh_config

pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; wait $p 2>/dev/null; done; rm -rf "${config_dirs[@]}"' EXIT

"$demo" &
pid=$!
pids=($pid "${pids[@]}")

# Waits for a window whose title matches the pattern; prints its id.
window_named()
{
    local id
    id=$(timeout $WINDOW_TIMEOUT_S xdotool search --sync --onlyvisible --name "$1" | head -n 1) || true
    [ -n "$id" ] || { echo "No window \"$1\" within ${WINDOW_TIMEOUT_S} s." >&2; exit 1; }
    echo "$id"
}

# Waits until no window's title matches the pattern.
window_gone()
{
    local i
    for i in $(seq $((WINDOW_TIMEOUT_S * 10))); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "Window \"$1\" did not close." >&2
    exit 1
}

# The demo's title says it is the demo.
main=$(window_named "^$TITLE")
# Without a window manager the keyboard follows the pointer.
xdotool mousemove --window "$main" 300 150
sleep $BEACONS_S
import -frame -window "$main" "$out/main-window.png"

# The edit dialog for the first row: select it, Enter opens it; Cancel is
# four Tabs from the name box.
xdotool mousemove --window "$main" 300 120 click 1
sleep $STEP_S
xdotool key Home
sleep $STEP_S
xdotool key Return
dialog=$(window_named "^Edit:<")
xdotool mousemove --window "$dialog" 10 10
sleep $STEP_S
import -frame -window "$dialog" "$out/edit-dialog.png"
xdotool key Tab Tab Tab Tab space
window_gone "^Edit:<"

# Help, About by its accelerator; OK closes it.
xdotool mousemove --window "$main" 300 150
xdotool key F1
about=$(window_named "^Welcome to")
xdotool mousemove --window "$about" 10 10
sleep $STEP_S
import -frame -window "$about" "$out/about.png"
xdotool key Return
window_gone "^Welcome to"

# View, Signal history for the first row (still selected), in a window
# with room for list and pane; then the window as it was.
eval "$(xdotool getwindowgeometry --shell "$main" | grep -E '^(WIDTH|HEIGHT)=')"
xdotool mousemove --window "$main" 300 150
xdotool windowsize "$main" $PANE_WINDOW_SIZE
sleep $STEP_S
xdotool key ctrl+h
sleep $SIGNAL_S
import -frame -window "$main" "$out/signal-pane.png"
xdotool key ctrl+h
xdotool windowsize "$main" "$WIDTH" "$HEIGHT"
sleep $STEP_S

# Edit, Find: the beacons whose name holds "ra".
xdotool mousemove --window "$main" 300 150
xdotool key ctrl+f
sleep $STEP_S
xdotool type ra
sleep 1
import -frame -window "$main" "$out/search-bar.png"
xdotool key Escape

xdotool mousemove --window "$main" 300 150
xdotool key alt+F4
wait $pid || true
pids=("${pids[@]:1}")

# The main window once more on the dark theme.
fresh_config
GTK_THEME=Adwaita:dark "$demo" &
pid=$!
pids=($pid "${pids[@]}")
main=$(window_named "^$TITLE")
xdotool mousemove --window "$main" 300 150
sleep $BEACONS_S
import -frame -window "$main" "$out/main-window-dark.png"
xdotool key alt+F4
wait $pid || true
pids=("${pids[@]:1}")
echo "Saved: $out/main-window.png $out/main-window-dark.png $out/edit-dialog.png $out/about.png" \
    "$out/signal-pane.png $out/search-bar.png"
