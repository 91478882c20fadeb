#!/bin/bash
# The demo configurator, driven from outside on its own virtual X server:
# it connects to its simulated dongle, the beacons appear, a header click
# sorts them, Copy puts the selected rows on the clipboard, and an edit
# reaches the simulated beacon.
#
# Usage: demo_test.sh CASE DEMO_PROGRAM CLIPBOARD_KEEPER
#   CASE: rows | scene | sort | copy | edit
set -u

E2E_NAME="demo $1"
case_name=$1
program=$2
keeper=$3
. "$(dirname "$0")/e2e_lib.sh"

readonly CONNECT_TIMEOUT_S=20   # the link brings the dongle up in about 1.5 s
readonly ROWS_TIMEOUT_S=20      # every beacon but one reports within about 3.5 s of that
readonly QUIT_BOUND_MS=15000
# The scene's beacons in the order they are first heard, as Copy shows them
# (names as the list shows them: Latin-1; the beacon without a name, eight
# 0xFF bytes, with an empty name, hence the two spaces).
readonly ARRIVAL_ORDER="BEACON01 Garage Küche Office  Cellar Stairs ENTRANCE Terrace Workshop"
readonly FIRST_COUNT=10
readonly LATE_NAME=Visitor            # first heard 20 s after the dongle came up
readonly FADING_NAME=Terrace          # silent from 30 s after it
readonly FADING_QUIET_S=34            # by then it is silent and its mark blank
readonly SILENT_WATCH_S=6             # and stays so
readonly EDIT_SERIAL=00100101
readonly EDIT_NAME=EDITED
readonly EDIT_INTERVAL=7
readonly DIALOG_TIMEOUT_S=10
readonly EDIT_REPORT_TIMEOUT_S=20     # the beacon reports every 4 s

e2e_require xdotool xclip tesseract import convert

# The line of the copied text whose field FIELD is VALUE.
line_with() { tr -d '\r' | awk -F"$E2E_SEP" -v f="$1" -v v="$2" '$f == v'; }

# Checks that the numbers of field FIELD of a copied text are in ORDER:
# -rn largest first, -n smallest first.
check_numeric_order()
{
    local text=$1 field=$2 order=$3 what=$4
    printf '%s' "$text" | e2e_field "$field" | sort -c $order 2>/dev/null ||
        e2e_fail "$what not in order: $(printf '%s' "$text" | e2e_field "$field" | tr '\n' ' ')"
}

e2e_start_clipboard_keeper "$keeper"
e2e_start_program "$program"
# The demo never passes for the real thing.
case "$(xdotool getwindowname "$e2e_window")" in
*demo*) ;;
*) e2e_fail "the demo's title \"$(xdotool getwindowname "$e2e_window")\" does not say demo" ;;
esac
e2e_wait_status "Connected to rf-dongle" $CONNECT_TIMEOUT_S
connected_ms=$e2e_elapsed_ms
echo "[figure] status \"Connected to rf-dongle\" read ${connected_ms} ms after start"
e2e_wait_rows $FIRST_COUNT $ROWS_TIMEOUT_S
rows=$e2e_copied
echo "[figure] $FIRST_COUNT rows copied $(( $(e2e_now_ms) - e2e_started_ms )) ms after start"

case $case_name in
rows)
    # In order of arrival, numbered from 1; every kind of beacon of the scene.
    names=$(printf '%s' "$rows" | e2e_field 2 | tr '\n' ' ' | sed 's/ $//')
    [ "$names" = "$ARRIVAL_ORDER" ] || e2e_fail "rows \"$names\", not \"$ARRIVAL_ORDER\""
    numbers=$(printf '%s' "$rows" | e2e_field 1 | tr '\n' ' ' | sed 's/ $//')
    [ "$numbers" = "$(seq -s ' ' $FIRST_COUNT)" ] || e2e_fail "rows numbered \"$numbers\""
    cellar=$(printf '%s' "$rows" | line_with 2 Cellar)
    [ "$(printf '%s' "$cellar" | e2e_field 4)" = "----/Low!" ] || e2e_fail "empty battery shows \"$cellar\""
    kueche=$(printf '%s' "$rows" | line_with 2 Küche)
    [ "$(printf '%s' "$kueche" | e2e_field 3)" = "00100102" ] || e2e_fail "Latin-1 name row \"$kueche\""
    [ "$(printf '%s' "$kueche" | e2e_field 4)" = "10s/----" ] || e2e_fail "interval in \"$kueche\""
    ;;
scene)
    # The late beacon joins, the fading one falls silent and stays silent.
    printf '%s' "$rows" | line_with 2 $LATE_NAME | grep -q . && e2e_fail "$LATE_NAME heard too early"
    wait_until=$(( e2e_started_ms + connected_ms + FADING_QUIET_S * 1000 ))
    while [ "$(e2e_now_ms)" -lt $wait_until ]; do sleep 0.5; done
    e2e_copy_all_rows
    first=$e2e_copied
    printf '%s' "$first" | line_with 2 $LATE_NAME | grep -q . || e2e_fail "$LATE_NAME never appeared"
    fading=$(printf '%s' "$first" | line_with 2 $FADING_NAME)
    [ -n "$fading" ] || e2e_fail "$FADING_NAME gone already"
    [ "$(printf '%s' "$fading" | e2e_field 9)" = " " ] || e2e_fail "$FADING_NAME not faded: \"$fading\""
    sleep $SILENT_WATCH_S
    e2e_copy_all_rows
    second=$e2e_copied
    count_before=$(printf '%s' "$fading" | e2e_field 8 | tr -d ' ')
    count_after=$(printf '%s' "$second" | line_with 2 $FADING_NAME | e2e_field 8 | tr -d ' ')
    [ "$count_before" = "$count_after" ] || e2e_fail "$FADING_NAME still reports ($count_before, then $count_after)"
    ;;
sort)
    # RSSI sorts strongest first, a second click reverses, then Name sorts
    # the names byte by byte (as Latin-1). Copied with the pointer away from
    # the rows, where the order follows every report at once.
    e2e_click_header RSSI
    e2e_copy_all_rows_by_key
    check_numeric_order "$e2e_copied" 6 -rn "RSSI after one click"
    e2e_click_header RSSI
    e2e_copy_all_rows_by_key
    check_numeric_order "$e2e_copied" 6 -n "RSSI after two clicks"
    e2e_click_header Name
    e2e_copy_all_rows_by_key
    names=$(printf '%s' "$e2e_copied" | e2e_field 2)
    printf '%s\n' "$names" | iconv -f UTF-8 -t LATIN1 | LC_ALL=C sort -c 2>/dev/null ||
        e2e_fail "names not in order: $(printf '%s' "$names" | tr '\n' ' ')"
    ;;
copy)
    # Rows 2 to 4 selected: three lines joined by CR LF, none after the last.
    e2e_copy_rows 1 3
    [ "$(tr -cd '\n' <"$e2e_tmp/copied" | wc -c)" -eq 2 ] || e2e_fail "not three lines: $(cat -A "$e2e_tmp/copied")"
    [ "$(grep -c $'\r$' "$e2e_tmp/copied")" -eq 2 ] || e2e_fail "lines not joined by CR LF"
    [ "$(tail -c 1 "$e2e_tmp/copied" | od -An -c | tr -d ' ')" != '\n' ] || e2e_fail "a line end after the last row"
    numbers=$(e2e_field 1 <"$e2e_tmp/copied" | tr '\n' ' ')
    [ "$numbers" = "2 3 4 " ] || e2e_fail "copied rows \"$numbers\""
    row_format="^[0-9]+${E2E_SEP}[^\t]+${E2E_SEP}[0-9]{8}${E2E_SEP}(----/[0-9]\.[0-9]V|----/Low!|[0-9]+s/----)${E2E_SEP}-?[0-9]+${E2E_SEP}-?[0-9]+${E2E_SEP}${E2E_SEP}[0-9]+ *${E2E_SEP}[-+ ]$"
    bad=$(tr -d '\r' <"$e2e_tmp/copied" | grep -Ev "$row_format")
    [ -z "$bad" ] || e2e_fail "rows not in the copy format: $(printf '%s' "$bad" | cat -A)"
    ;;
edit)
    # The first row is the beacon heard first, an interval beacon.
    e2e_list_to_top
    xdotool mousemove --window "$e2e_window" 300 "$(e2e_row_y 0)" click --repeat 2 --delay 100 1
    dialog=$(timeout $DIALOG_TIMEOUT_S xdotool search --sync --onlyvisible --name "^Edit:<" | head -n 1)
    [ -n "$dialog" ] || e2e_fail "no edit dialog after a double click"
    title=$(xdotool getwindowname "$dialog")
    [ "$title" = "Edit:< 0${EDIT_SERIAL} @ BEACON01 >" ] || e2e_fail "edit dialog titled \"$title\""
    e2e_snapshot "$e2e_tmp/dialog.png" "$dialog"
    # The name box has the focus: new name; Tab to the TX level, Tab to the
    # interval: new interval; Tab to OK and press it.
    xdotool mousemove --window "$dialog" 10 10
    sleep $E2E_STEP_S
    xdotool key ctrl+a type "$EDIT_NAME"
    xdotool key Tab Tab ctrl+a
    xdotool type "$EDIT_INTERVAL"
    xdotool key Tab
    sleep $E2E_STEP_S
    xdotool key space
    end=$(( $(e2e_now_ms) + DIALOG_TIMEOUT_S * 1000 ))
    while xdotool search --onlyvisible --name "^Edit:<" >/dev/null 2>&1; do
        [ "$(e2e_now_ms)" -le $end ] || e2e_fail "the edit dialog did not close on OK"
        sleep 0.1
    done
    sent_ms=$(e2e_now_ms)
    # The beacon's next reports carry what the dialog sent it.
    end=$(( sent_ms + EDIT_REPORT_TIMEOUT_S * 1000 ))
    while :; do
        e2e_copy_all_rows
        line=$(printf '%s' "$e2e_copied" | line_with 3 $EDIT_SERIAL)
        [ "$(printf '%s' "$line" | e2e_field 2)" = "$EDIT_NAME" ] &&
            [ "$(printf '%s' "$line" | e2e_field 4)" = "${EDIT_INTERVAL}s/----" ] && break
        [ "$(e2e_now_ms)" -le $end ] || e2e_fail "the beacon still reports \"$line\""
        sleep 1
    done
    echo "[figure] edited settings seen in the beacon's report $(( $(e2e_now_ms) - sent_ms )) ms after OK"
    ;;
*)
    e2e_fail "unknown case"
    ;;
esac

e2e_quit $QUIT_BOUND_MS
echo "[figure] ended ${e2e_elapsed_ms} ms after File, Quit"
echo "PASS ($E2E_NAME)"
