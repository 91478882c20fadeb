# Shared steps of the Windows smoke test: the Windows programs run under
# wine on the X server in DISPLAY (a virtual one, started by the caller) and
# are driven from outside as a person would, with the mouse and keyboard
# (xdotool). What they show is read back from what is observable: window
# titles (xdotool), the clipboard (xclip) after Copy, and the status bar from
# a screenshot read by OCR (tesseract).
#
# Source it from a test script after setting W_NAME (used in messages) and
# `root`. Every process it starts is ended by the EXIT trap.

. "$root/scripts/windows-env.sh"
. "$root/tests/support/fail_lib.sh"

readonly W_TITLE="MORV Beacon Configurator"
readonly W_WINDOW_TIMEOUT_S=90   # a first start in a new prefix takes about 15 s, on a busy machine more
readonly W_STEP_S=0.5            # for the program to take one input
readonly W_MENU_OPEN_S=1         # for a pop-up menu to appear
readonly W_OCR_FACTOR=3          # screen text is enlarged this much for OCR
readonly W_STATUS_BAR_HEIGHT=24
readonly W_SEP=$'   \t'          # between the fields of a copied row

# The wine prefix: outside the checkout, kept between runs (creating one
# takes about 15 s and 700 MB), one per wine version.
W_WINE_VERSION=$(wine --version 2>/dev/null)
export WINEPREFIX=${MORV_WINEPREFIX:-$MORV_WINDOWS_CACHE/wine-${W_WINE_VERSION#wine-}}
export WINEARCH=win64 WINEDEBUG=-all
# No Mono and no Gecko: the prefix would ask to download them. No menu
# builder: the installer's Start-menu entries must stay inside the prefix,
# not become entries of the desktop of the machine the test runs on.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
W_WINE=wine

# A German locale for wine (which takes its language from the C library's
# locale), compiled into the cache: machines like CI's have only C.UTF-8.
w_german_locale()
{
    local dir=$MORV_WINDOWS_CACHE/locale
    mkdir -p "$dir" || w_fail "cannot make $dir"
    [ -e "$dir/de_DE.UTF-8" ] || localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >/dev/null 2>&1 ||
        w_fail "cannot compile the de_DE.UTF-8 locale"
    echo "LOCPATH=$dir"
}

w_pids=()
w_tmp=$(mktemp -d)
fail_init "$w_tmp"
w_pid=""
w_window=""
w_copied=""

w_cleanup()
{
    local p
    for p in "${w_pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    wineserver -k 2>/dev/null
    for p in "${w_pids[@]}"; do
        wait "$p" 2>/dev/null
    done
    rm -rf "$w_tmp"
}
trap w_cleanup EXIT

# Ends the test with a message; also from inside $(...).
w_fail()
{
    [ -z "${W_SHOTS:-}" ] || import -window root "$W_SHOTS/failure-$(date +%H%M%S).png" 2>/dev/null
    fail_now "FAIL ($W_NAME): $*"
}

w_now_ms() { date +%s%3N; }

# Creates the prefix once; starts a wine server that stays for the whole
# test, so each program starts in about a second.
w_prepare_prefix()
{
    if [ ! -e "$WINEPREFIX/.morv-ready" ]; then
        local started
        started=$(w_now_ms)
        echo "creating the wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        mkdir -p "$(dirname "$WINEPREFIX")" || w_fail "cannot make the folder of $WINEPREFIX"
        wineboot -i >"$w_tmp/wineboot.log" 2>&1 || { cat "$w_tmp/wineboot.log"; w_fail "wineboot failed"; }
        wineserver -w
        touch "$WINEPREFIX/.morv-ready"
        echo "[figure] wine prefix created in $(( $(w_now_ms) - started )) ms"
    fi
    wineserver -p
}

# Starts a Windows program (arguments: VAR=value for its environment, then
# the program and its arguments) and waits for its main window. Sets w_pid
# and w_window.
w_start()
{
    local started
    started=$(w_now_ms)
    env "$@" >>"$w_tmp/program.log" 2>&1 &
    w_pid=$!
    w_pids+=($w_pid)
    # The demo says in its title that it is the demo.
    w_window=$(timeout $W_WINDOW_TIMEOUT_S xdotool search --sync --onlyvisible --name "^$W_TITLE" 2>/dev/null | head -n 1)
    [ -n "$w_window" ] || w_fail "no window titled \"$W_TITLE...\" within ${W_WINDOW_TIMEOUT_S} s"
    echo "[figure] window of $(basename "${@: -1}") shown $(( $(w_now_ms) - started )) ms after start"
    sleep $W_STEP_S
}

w_running() { kill -0 "$w_pid" 2>/dev/null; }

# Waits until a window whose title matches REGEX shows; prints its id.
w_wait_window()
{
    timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

w_window_size()
{
    xdotool getwindowgeometry --shell "$w_window" | awk -F= '/^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print w, h}'
}

# The text in a rectangle of the main window, read by OCR; one line.
w_read_text()
{
    import -window "$w_window" "$w_tmp/read.png" 2>/dev/null || return 1
    convert "$w_tmp/read.png" -crop "$3x$4+$1+$2" +repage -resize $((W_OCR_FACTOR * 100))% -colorspace Gray \
        "$w_tmp/read_crop.png" 2>/dev/null || return 1
    tesseract "$w_tmp/read_crop.png" stdout --psm 7 2>/dev/null | tr '\n' ' ' | sed 's/  */ /g; s/^ //; s/ $//'
}

# All the text of a window (a dialog), read by OCR, line by line; the
# picture stays in $w_tmp/window.png.
w_read_window_text()
{
    import -window "$1" "$w_tmp/window.png" 2>/dev/null || return 1
    convert "$w_tmp/window.png" -resize $((W_OCR_FACTOR * 100))% -colorspace Gray "$w_tmp/window_big.png" 2>/dev/null || return 1
    tesseract "$w_tmp/window_big.png" stdout --psm 6 2>/dev/null | sed 's/ *$//'
}

w_status_text()
{
    local width height
    read -r width height < <(w_window_size)
    w_read_text 0 $((height - W_STATUS_BAR_HEIGHT)) $((width / 2)) $W_STATUS_BAR_HEIGHT
}

# Waits until the status bar shows exactly TEXT; fails after TIMEOUT_S.
w_wait_status()
{
    local want=$1 timeout_s=$2 seen=""
    local end=$(( $(w_now_ms) + timeout_s * 1000 ))
    while [ "$(w_now_ms)" -le $end ]; do
        seen=$(w_status_text)
        [ "$seen" = "$want" ] && return 0
        sleep 0.5
    done
    w_fail "status bar shows \"$seen\", not \"$want\", after ${timeout_s} s"
}

# Empties the clipboard, so an old copy cannot pass for a new one.
w_clear_clipboard() { printf '' | xclip -selection clipboard -i 2>/dev/null; sleep 0.2; }

w_read_clipboard()
{
    xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | tr -d '\r'
}

# Field N (from 1) of every line of a copied text, one per line.
w_field() { awk -F"$W_SEP" -v n="$1" '{ print $n }'; }

# Quits with File, Quit from the keyboard (MENU_KEY opens the File menu by
# its mnemonic, alt+f unless given; QUIT_KEY is Quit's own mnemonic, q
# unless given: Quit is not File's first item) and waits up to BOUND_S for
# the process to end; fails on a non-zero exit status.
w_quit()
{
    local bound_s=$1 menu_key=${2:-alt+f} quit_key=${3:-q} started
    xdotool mousemove --window "$w_window" 200 100
    xdotool key "$menu_key"
    sleep $W_STEP_S
    xdotool key "$quit_key"
    started=$(w_now_ms)
    while w_running; do
        [ $(( $(w_now_ms) - started )) -le $((bound_s * 1000)) ] || w_fail "still running ${bound_s} s after File, Quit"
        sleep 0.1
    done
    local status=0
    wait "$w_pid" || status=$?
    [ "$status" -eq 0 ] || w_fail "exit status $status"
    echo "[figure] ended $(( $(w_now_ms) - started )) ms after File, Quit"
}
