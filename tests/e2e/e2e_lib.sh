# Shared steps of the end-to-end runs: the shipped executable runs as its own
# process on a virtual X server without a window manager and is driven from
# outside as a person would, with the mouse and keyboard (xdotool). What the
# window shows is read back the way a person reads it: the status bar and the
# list's column headers from the screen (a screenshot read by OCR), the rows
# through Copy and the clipboard (xclip).
#
# Source it from a test script; set E2E_NAME first (used in messages).
# Every process a test starts is ended by the EXIT trap. Steps that measure
# something run in the test's own shell and leave their results in e2e_*
# variables; a step that fails ends the test with its message wherever it
# runs, inside $(..) too.

. "$(dirname "${BASH_SOURCE[0]}")/../support/fail_lib.sh"

readonly E2E_TITLE="MORV Beacon Configurator"
readonly E2E_WINDOW_TIMEOUT_S=15
readonly E2E_SKIP=77
readonly E2E_SEP=$'   \t'   # between the fields of a copied row
readonly E2E_MENU_OPEN_S=0.5  # for a pop-up menu to appear
readonly E2E_STEP_S=0.3       # for the program to take one input
# Where the pointer lands in a pop-up menu opened under it: inside the first
# item (the menu's corner sits at the pointer).
readonly E2E_FIRST_MENU_ITEM_DX=30
readonly E2E_FIRST_MENU_ITEM_DY=10
# A column of the list where no row text reaches (the right end of "Packet
# Count"), to see the selection band; and the status bar's height.
readonly E2E_BAND_PROBE_X=580
readonly E2E_STATUS_BAR_HEIGHT=24
# The band of the window, under the menu bar, that holds the column headers.
readonly E2E_HEADER_TOP=20
readonly E2E_HEADER_HEIGHT=45
readonly E2E_OCR_FACTOR=3   # screen text is enlarged this much for OCR

e2e_pids=()
e2e_tmp=$(mktemp -d)
fail_init "$e2e_tmp"
# The window keeps its layout between runs: each test starts from the first
# run's window, and the user's own settings are left alone. The folder does
# not exist yet, as on a new account: the program makes it when it saves.
export XDG_CONFIG_HOME="$e2e_tmp/config"
e2e_window=""
e2e_keeper_pid=""
e2e_copied=""
e2e_elapsed_ms=""
e2e_row0_top=""
e2e_row_height=""

e2e_cleanup()
{
    local p
    for p in "${e2e_pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    for p in "${e2e_pids[@]}"; do
        wait "$p" 2>/dev/null
    done
    rm -rf "$e2e_tmp"
}
trap e2e_cleanup EXIT

e2e_fail()
{
    fail_now "FAIL ($E2E_NAME): $*"
}

e2e_now_ms() { date +%s%3N; }

# Skips the test (CTest's skip code) when a tool it needs is missing.
e2e_require()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $E2E_SKIP; }
    done
}

# Starts the clipboard keeper (the desktop's clipboard manager) and waits
# until it runs.
e2e_start_clipboard_keeper()
{
    local keeper=$1
    "$keeper" >"$e2e_tmp/keeper.out" &
    e2e_keeper_pid=$!
    e2e_pids+=($e2e_keeper_pid)
    local i
    for i in $(seq 50); do
        grep -q ready "$e2e_tmp/keeper.out" 2>/dev/null && return 0
        sleep 0.1
    done
    e2e_fail "the clipboard keeper did not start"
}

# Starts the program (extra arguments: VAR=value for its environment) and
# waits for its main window. Sets e2e_program_pid and e2e_window.
e2e_start_program()
{
    local program=$1
    shift
    env "$@" "$program" &
    e2e_program_pid=$!
    e2e_pids+=($e2e_program_pid)
    e2e_started_ms=$(e2e_now_ms)
    e2e_window=$(timeout $E2E_WINDOW_TIMEOUT_S xdotool search --sync --onlyvisible --name "^$E2E_TITLE" | head -n 1)
    [ -n "$e2e_window" ] || e2e_fail "no window titled \"$E2E_TITLE\" within ${E2E_WINDOW_TIMEOUT_S} s"
    # Without a window manager the keyboard follows the pointer: rest it on
    # the window.
    xdotool mousemove --window "$e2e_window" 300 150
}

e2e_program_running() { kill -0 "$e2e_program_pid" 2>/dev/null; }

# Saves a picture of a window (default: the main window) to a file.
e2e_snapshot()
{
    import -window "${2:-$e2e_window}" "$1" 2>/dev/null
}

# The text in a rectangle of the main window, read by OCR; one line.
# Arguments: x y width height [page segmentation mode].
e2e_read_text()
{
    e2e_snapshot "$e2e_tmp/read.png" || return 1
    convert "$e2e_tmp/read.png" -crop "$3x$4+$1+$2" +repage -resize $((E2E_OCR_FACTOR * 100))% -colorspace Gray \
        "$e2e_tmp/read_crop.png" 2>/dev/null || return 1
    tesseract "$e2e_tmp/read_crop.png" stdout --psm "${5:-7}" 2>/dev/null | tr '\n' ' ' | sed 's/  */ /g; s/^ //; s/ $//'
}

e2e_window_size()
{
    xdotool getwindowgeometry --shell "$e2e_window" | awk -F= '/^WIDTH/ {w=$2} /^HEIGHT/ {h=$2} END {print w, h}'
}

# The status bar's text as the screen shows it.
e2e_status_text()
{
    local width height
    read -r width height < <(e2e_window_size)
    e2e_read_text 0 $((height - E2E_STATUS_BAR_HEIGHT)) $((width / 2)) $E2E_STATUS_BAR_HEIGHT
}

# Waits until the status bar shows exactly TEXT; fails after TIMEOUT_S.
# Sets e2e_elapsed_ms to the milliseconds since the program started.
e2e_wait_status()
{
    local want=$1 timeout_s=$2 seen=""
    local end=$(( $(e2e_now_ms) + timeout_s * 1000 ))
    while [ "$(e2e_now_ms)" -le $end ]; do
        seen=$(e2e_status_text)
        if [ "$seen" = "$want" ]; then
            e2e_elapsed_ms=$(( $(e2e_now_ms) - e2e_started_ms ))
            return 0
        fi
        sleep 0.2
    done
    e2e_fail "status bar shows \"$seen\", not \"$want\", after ${timeout_s} s"
}

# The centre of a column header, found on the screen by its first word:
# prints "x y" in window coordinates.
e2e_header_position()
{
    local word=$1 width
    read -r width _ < <(e2e_window_size)
    e2e_snapshot "$e2e_tmp/header.png" || return 1
    convert "$e2e_tmp/header.png" -crop "${width}x${E2E_HEADER_HEIGHT}+0+${E2E_HEADER_TOP}" +repage -resize $((E2E_OCR_FACTOR * 100))% \
        -colorspace Gray "$e2e_tmp/header_crop.png" 2>/dev/null || return 1
    tesseract "$e2e_tmp/header_crop.png" stdout --psm 11 tsv 2>/dev/null |
        awk -F'\t' -v word="$word" -v top=$E2E_HEADER_TOP -v f=$E2E_OCR_FACTOR '
            $12 == word { printf "%d %d\n", ($7 + $9 / 2) / f, top + ($8 + $10 / 2) / f; exit }'
}

e2e_click_header()
{
    local x y
    read -r x y < <(e2e_header_position "$1")
    [ -n "$x" ] || e2e_fail "no column header \"$1\" on the screen"
    xdotool mousemove --window "$e2e_window" "$x" "$y" click 1
    sleep $E2E_STEP_S
}

# Selects the first row with the keyboard and measures where the rows are
# from the selection band: sets e2e_row0_top and e2e_row_height. False while
# the list has no row.
e2e_measure_rows()
{
    local width height
    read -r width height < <(e2e_window_size)
    xdotool mousemove --window "$e2e_window" 300 $((height / 3)) click 1
    sleep $E2E_STEP_S
    xdotool key Home
    sleep $E2E_STEP_S
    e2e_snapshot "$e2e_tmp/rows.png"
    # Selection-blue pixels down the probe column: the first row's band.
    read -r e2e_row0_top e2e_row_height < <(
        convert "$e2e_tmp/rows.png" -crop "1x${height}+${E2E_BAND_PROBE_X}+0" -depth 8 txt:- 2>/dev/null |
            sed -n 's/^0,\([0-9]*\): *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
            awk '$4 > 150 && $2 < 120 { if (top == "") top = $1; bottom = $1 }
                 END { if (top != "") print top, bottom - top + 1 }')
    [ -n "$e2e_row_height" ]
}

# The y of the middle of row i (from 0).
e2e_row_y() { echo $(( e2e_row0_top + e2e_row_height * $1 + e2e_row_height / 2 )); }

# Brings the list back to its top (a copy of all rows leaves it scrolled to
# the end), so that the row positions measured hold again; row 0 is then the
# one selected row.
e2e_list_to_top()
{
    xdotool mousemove --window "$e2e_window" 300 "$(e2e_row_y 0)" click 1
    sleep $E2E_STEP_S
    xdotool key Home
    sleep $E2E_STEP_S
}

# Right-clicks the row under the pointer and picks Copy, the pop-up menu's
# first item. What the clipboard then holds goes to $e2e_tmp/copied as it
# is, and to e2e_copied.
e2e_copy_at_pointer()
{
    # An old copy must not pass for this one.
    kill -USR1 "$e2e_keeper_pid"
    sleep 0.1
    xdotool click 3
    sleep $E2E_MENU_OPEN_S
    xdotool mousemove_relative -- $E2E_FIRST_MENU_ITEM_DX $E2E_FIRST_MENU_ITEM_DY click 1
    sleep $E2E_STEP_S
    xclip -o -selection clipboard -t UTF8_STRING >"$e2e_tmp/copied" 2>/dev/null
    e2e_copied=$(cat "$e2e_tmp/copied")
}

# Selects every row (the first, then shift+End) and copies them. With no
# row in the list, e2e_copied is empty.
e2e_copy_all_rows()
{
    e2e_copied=""
    [ -n "$e2e_row_height" ] || e2e_measure_rows || return 0
    e2e_list_to_top
    xdotool key shift+End
    sleep $E2E_STEP_S
    xdotool mousemove --window "$e2e_window" 300 "$(e2e_row_y 0)"
    e2e_copy_at_pointer
}

# As e2e_copy_all_rows, but with Ctrl+C and the pointer away from the
# list: the order does not wait for the pointer to leave, so what is copied
# is in the order of the latest values.
e2e_copy_all_rows_by_key()
{
    e2e_copied=""
    [ -n "$e2e_row_height" ] || e2e_measure_rows || return 0
    e2e_list_to_top
    xdotool key shift+End
    xdotool mousemove --window "$e2e_window" 300 5
    sleep $E2E_STEP_S
    kill -USR1 "$e2e_keeper_pid"
    sleep 0.1
    xdotool key ctrl+c
    sleep $E2E_STEP_S
    xclip -o -selection clipboard -t UTF8_STRING >"$e2e_tmp/copied" 2>/dev/null
    e2e_copied=$(cat "$e2e_tmp/copied")
}

# Copies rows FIRST..LAST (from 0): a click on the first, a shift-click on
# the last.
e2e_copy_rows()
{
    [ -n "$e2e_row_height" ] || e2e_measure_rows || e2e_fail "no row in the list"
    e2e_list_to_top
    xdotool mousemove --window "$e2e_window" 300 "$(e2e_row_y "$1")" click 1
    sleep $E2E_STEP_S
    xdotool keydown shift mousemove --window "$e2e_window" 300 "$(e2e_row_y "$2")" click 1 keyup shift
    sleep $E2E_STEP_S
    e2e_copy_at_pointer
}

# Field N (from 1) of every line of a copied text, one per line.
e2e_field()
{
    local n=$1
    tr -d '\r' | awk -F"$E2E_SEP" -v n="$n" '{ print $n }'
}

# Waits until Copy of all rows gives at least N lines (in e2e_copied).
e2e_wait_rows()
{
    local want=$1 timeout_s=$2 lines=0
    local end=$(( $(e2e_now_ms) + timeout_s * 1000 ))
    while [ "$(e2e_now_ms)" -le $end ]; do
        e2e_copy_all_rows
        lines=$(printf '%s' "$e2e_copied" | tr -d '\r' | grep -c .)
        if [ "$lines" -ge "$want" ]; then
            return 0
        fi
        sleep 1
    done
    e2e_fail "Copy gave $lines rows, not $want, after ${timeout_s} s"
}

# Quits with File, Quit from the keyboard (MENU_KEY opens the File menu by
# its mnemonic, alt+f unless given; ITEM_KEY is Quit's mnemonic, q unless
# given) and waits for the process to end within
# BOUND_MS; fails on a non-zero exit status. Sets e2e_elapsed_ms to the
# milliseconds from Quit to the end.
e2e_quit()
{
    local bound_ms=$1 menu_key=${2:-alt+f} item_key=${3:-q}
    xdotool mousemove --window "$e2e_window" 300 150
    xdotool key "$menu_key"
    sleep $E2E_STEP_S
    xdotool key "$item_key"
    local started
    started=$(e2e_now_ms)
    while e2e_program_running; do
        [ $(( $(e2e_now_ms) - started )) -le "$bound_ms" ] || e2e_fail "still running ${bound_ms} ms after Quit"
        sleep 0.05
    done
    local ended=$(( $(e2e_now_ms) - started ))
    wait "$e2e_program_pid"
    local status=$?
    [ "$status" -eq 0 ] || e2e_fail "exit status $status"
    e2e_elapsed_ms=$ended
}
