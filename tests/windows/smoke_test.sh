#!/bin/bash
# The Windows build under wine, driven as a person would on a virtual X
# server (run it under xvfb-run; scripts/test.sh does):
#   demo       the demo program shows the demo scene's rows; a double click
#              opens the edit dialog and OK reaches the simulated beacon
#              (its next reports carry the new settings); About shows the
#              firmware texts; File, Quit ends the process;
#   real       the program with hidapi and no dongle shows "Not connected -
#              plug in the rf-dongle" and quits cleanly (under wine hidapi cannot enumerate at all,
#              which the program must take as "no dongle");
#   installer  the installer installs silently into the wine prefix, with
#              its Start-menu entries; the installed program starts, in
#              German under a German locale (the catalogs came along); the
#              uninstaller removes everything it installed.
#
# Usage: smoke_test.sh BUILD_DIR DIST_DIR [CASE...]
#   BUILD_DIR  scripts/windows.sh's build folder (its stage/ is the install tree)
#   DIST_DIR   where scripts/windows.sh put the installer
# Environment: W_SHOTS=DIR saves screenshots there (failures, and the main
# window for the documentation).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
W_NAME="windows smoke"
. "$root/tests/windows/wine_lib.sh"

stage_dir=$(readlink -f "$1")/stage
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt")
setup_exe=$(readlink -f "$2")/morv-configurator-$version-setup.exe
shift 2
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(demo real installer)

readonly CONNECT_TIMEOUT_S=30
readonly ROWS_TIMEOUT_S=40
readonly FIRST_ROWS=10              # the scene's beacons heard within a few seconds
readonly FIRST_NAME=BEACON01        # heard first: row 1
readonly FIRST_SERIAL=00100101
readonly EDIT_NAME=EDITED
readonly EDIT_INTERVAL=7
readonly DIALOG_TIMEOUT_S=20
readonly EDIT_REPORT_TIMEOUT_S=40   # the beacon reports every 4 s
readonly QUIT_BOUND_S=30
readonly NOT_CONNECTED_TIMEOUT_S=30
readonly NO_DONGLE_TEXT="Not connected - plug in the rf-dongle"
readonly INSTALL_TIMEOUT_S=120
readonly INSTALL_DIR_WIN='C:\Program Files\MORV Beacon Configurator'
readonly INSTALL_DIR="$WINEPREFIX/drive_c/Program Files/MORV Beacon Configurator"
readonly START_MENU="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
readonly UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MORV Beacon Configurator'
# Where the list's rows are, from the main window's top left: under the menu
# bar and the column headers. The rows are about 14 px high with wine's
# default font, the first one's middle at FIRST_ROW_Y; ROW_Y is inside the
# second.
readonly LIST_X=200
readonly FIRST_ROW_Y=50
readonly ROW_Y=64
readonly ENGLISH=LANG=en_US.UTF-8
readonly GERMAN=LANG=de_DE.UTF-8

# Selects every row and copies them with the list's pop-up menu (its first
# item, Copy); the rows go to w_copied.
copy_all_rows()
{
    w_clear_clipboard
    xdotool mousemove --window "$w_window" $LIST_X $ROW_Y click 1
    sleep $W_STEP_S
    xdotool key Home shift+End
    sleep $W_STEP_S
    xdotool mousemove --window "$w_window" $LIST_X $ROW_Y click 3
    sleep $W_MENU_OPEN_S
    xdotool key Down Return
    sleep $W_STEP_S
    w_copied=$(w_read_clipboard)
}

wait_rows()
{
    local want=$1 lines=0 end=$(( $(w_now_ms) + ROWS_TIMEOUT_S * 1000 ))
    while [ "$(w_now_ms)" -le $end ]; do
        copy_all_rows
        lines=$(printf '%s\n' "$w_copied" | grep -c .)
        [ "$lines" -ge "$want" ] && return 0
        sleep 1
    done
    w_fail "Copy gave $lines rows, not $want, after ${ROWS_TIMEOUT_S} s: \"$w_copied\""
}

row_of() { printf '%s\n' "$w_copied" | awk -F"$W_SEP" -v s="$1" '$3 == s'; }

demo_case()
{
    W_NAME="windows demo"
    w_start $ENGLISH $W_WINE "$stage_dir/morv-configurator-demo.exe"
    w_wait_status "Connected to rf-dongle" $CONNECT_TIMEOUT_S
    wait_rows $FIRST_ROWS
    local first
    first=$(printf '%s\n' "$w_copied" | head -n 1)
    [ "$(printf '%s' "$first" | w_field 2)" = "$FIRST_NAME" ] || w_fail "first row \"$first\""
    [ "$(printf '%s' "$first" | w_field 3)" = "$FIRST_SERIAL" ] || w_fail "first row \"$first\""
    printf '%s\n' "$w_copied" | grep -q "Küche" || w_fail "no Latin-1 name in \"$w_copied\""
    echo "rows: $(printf '%s\n' "$w_copied" | w_field 2 | tr '\n' ' ')"
    [ -z "${W_SHOTS:-}" ] || import -window "$w_window" "$W_SHOTS/demo-main-window.png" 2>/dev/null

    # About (F1): the firmware texts the simulated dongle reported, read
    # from the box by OCR.
    xdotool mousemove --window "$w_window" 200 100 key F1
    local about
    about=$(w_wait_window "^Welcome to\.\.\.\$" $DIALOG_TIMEOUT_S)
    [ -n "$about" ] || w_fail "no About box after F1"
    sleep $W_STEP_S
    local text
    text=$(w_read_window_text "$about")
    [ -z "${W_SHOTS:-}" ] || cp "$w_tmp/window.png" "$W_SHOTS/demo-about.png"
    printf '%s\n' "$text" | grep -qx "Device firmware version: 1.27" || w_fail "About box says \"$text\""
    printf '%s\n' "$text" | grep -qx "Module firmware info: KX2B.12.3456.0001" || w_fail "About box says \"$text\""
    xdotool mousemove --window "$about" 20 20 key Return
    local end=$(( $(w_now_ms) + DIALOG_TIMEOUT_S * 1000 ))
    while xdotool search --onlyvisible --name "^Welcome to" >/dev/null 2>&1; do
        [ "$(w_now_ms)" -le $end ] || w_fail "About box still open after Return"
        sleep 0.2
    done

    # A double click on the first row opens its edit dialog.
    xdotool mousemove --window "$w_window" $LIST_X $FIRST_ROW_Y click --repeat 2 --delay 100 1
    local dialog
    dialog=$(w_wait_window "^Edit:<" $DIALOG_TIMEOUT_S)
    [ -n "$dialog" ] || w_fail "no edit dialog"
    local title
    title=$(xdotool getwindowname "$dialog")
    [ "$title" = "Edit:< 0$FIRST_SERIAL @ $FIRST_NAME >" ] || w_fail "edit dialog titled \"$title\""
    [ -z "${W_SHOTS:-}" ] || import -window "$dialog" "$W_SHOTS/demo-edit.png" 2>/dev/null
    # The name box has the focus: new name; Tab to the TX level, Tab to the
    # interval: new interval; Tab to OK and press it.
    xdotool mousemove --window "$dialog" 5 5
    xdotool key ctrl+a
    xdotool type "$EDIT_NAME"
    xdotool key Tab Tab ctrl+a
    xdotool type "$EDIT_INTERVAL"
    xdotool key Tab
    sleep $W_STEP_S
    xdotool key space
    end=$(( $(w_now_ms) + DIALOG_TIMEOUT_S * 1000 ))
    while xdotool search --onlyvisible --name "^Edit:<" >/dev/null 2>&1; do
        [ "$(w_now_ms)" -le $end ] || w_fail "the edit dialog did not close on OK"
        sleep 0.2
    done
    local sent_ms line
    sent_ms=$(w_now_ms)
    end=$(( sent_ms + EDIT_REPORT_TIMEOUT_S * 1000 ))
    while :; do
        copy_all_rows
        line=$(row_of $FIRST_SERIAL)
        [ "$(printf '%s' "$line" | w_field 2)" = "$EDIT_NAME" ] &&
            [ "$(printf '%s' "$line" | w_field 4)" = "${EDIT_INTERVAL}s/----" ] && break
        [ "$(w_now_ms)" -le $end ] || w_fail "the beacon still reports \"$line\""
        sleep 1
    done
    echo "[figure] edited settings seen in the beacon's report $(( $(w_now_ms) - sent_ms )) ms after OK"

    w_quit $QUIT_BOUND_S
    echo "PASS ($W_NAME)"
}

real_case()
{
    W_NAME="windows real"
    w_start $ENGLISH $W_WINE "$stage_dir/morv-configurator.exe"
    w_wait_status "$NO_DONGLE_TEXT" $NOT_CONNECTED_TIMEOUT_S
    # It keeps looking and stays up.
    sleep 5
    w_running || w_fail "the program ended by itself"
    w_wait_status "$NO_DONGLE_TEXT" $NOT_CONNECTED_TIMEOUT_S
    w_quit $QUIT_BOUND_S
    echo "PASS ($W_NAME)"
}

installer_case()
{
    W_NAME="windows installer"
    local started
    started=$(w_now_ms)
    $W_WINE "$setup_exe" /S >>"$w_tmp/install.log" 2>&1 || w_fail "the installer failed: $(cat "$w_tmp/install.log")"
    echo "[figure] silent install took $(( $(w_now_ms) - started )) ms"
    local f
    for f in "$INSTALL_DIR/morv-configurator.exe" "$INSTALL_DIR/morv-configurator-demo.exe" \
             "$INSTALL_DIR/uninstall.exe" \
             "$INSTALL_DIR/locale/de/LC_MESSAGES/morv-configurator.mo" \
             "$INSTALL_DIR/locale/de/LC_MESSAGES/wxstd-3.2.mo" \
             "$START_MENU/MORV Beacon Configurator.lnk" \
             "$START_MENU/MORV Beacon Configurator (demo).lnk"; do
        [ -e "$f" ] || w_fail "not installed: $f"
    done
    $W_WINE reg query "$UNINSTALL_KEY" /v UninstallString >/dev/null 2>&1 || w_fail "no uninstall entry"

    # The installed program, in German: its About box has the German title.
    w_start "$(w_german_locale)" $GERMAN $W_WINE "$INSTALL_DIR_WIN\\morv-configurator.exe"
    xdotool mousemove --window "$w_window" 200 100 key F1
    local about
    about=$(w_wait_window "^Willkommen bei\.\.\.\$" $DIALOG_TIMEOUT_S)
    [ -n "$about" ] || w_fail "no German About box"
    xdotool key Return
    sleep $W_STEP_S
    w_quit $QUIT_BOUND_S alt+d b  # "&Datei", "&Beenden"

    # The uninstaller hands over to a copy of itself and returns at once:
    # wait for its work to be done.
    local status=0
    $W_WINE "$INSTALL_DIR_WIN\\uninstall.exe" /S >>"$w_tmp/install.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || w_fail "the uninstaller failed (exit status $status): $(cat "$w_tmp/install.log")"
    local end=$(( $(w_now_ms) + INSTALL_TIMEOUT_S * 1000 ))
    while [ -e "$INSTALL_DIR" ] || [ -e "$START_MENU/MORV Beacon Configurator.lnk" ]; do
        [ "$(w_now_ms)" -le $end ] || w_fail "left behind: $(find "$INSTALL_DIR" "$START_MENU" -iname '*morv*' 2>/dev/null)"
        sleep 0.5
    done
    [ ! -e "$START_MENU/MORV Beacon Configurator (demo).lnk" ] || w_fail "demo shortcut left behind"
    ! $W_WINE reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || w_fail "uninstall entry left behind"
    echo "PASS ($W_NAME)"
}

command -v xdotool >/dev/null && command -v xclip >/dev/null && command -v tesseract >/dev/null ||
    w_fail "needs xdotool, xclip and tesseract"
[ -n "${DISPLAY:-}" ] || w_fail "no X server (run under xvfb-run)"
w_prepare_prefix
for c in "${cases[@]}"; do
    case $c in
        demo) demo_case ;;
        real) real_case ;;
        installer) installer_case ;;
        *) w_fail "unknown case $c" ;;
    esac
done
