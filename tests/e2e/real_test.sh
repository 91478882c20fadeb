#!/bin/bash
# The real configurator (the system's hidapi) with no dongle plugged in, on
# its own virtual X server: it starts, keeps showing "Not connected - plug in
# the rf-dongle" while it searches, speaks the language the environment asks for, and quits cleanly.
#
# Usage: real_test.sh CASE PROGRAM [ATSPI_NAMES]
#   CASE: no_dongle | german | english
#   german and english read the window's menus and controls through the
#   accessibility layer (ATSPI_NAMES, under dbus-run-session).
set -u

E2E_NAME="real $1"
case_name=$1
program=$2
atspi_names=${3:-}
. "$(dirname "$0")/e2e_lib.sh"

readonly STATUS_TIMEOUT_S=10     # first written 250 ms after the main loop starts
readonly STILL_SEARCHING_S=3     # and it stays so: there is nothing to find
readonly QUIT_BOUND_MS=15000
readonly ATSPI_TIMEOUT_S=15
readonly NO_DONGLE_TEXT="Not connected - plug in the rf-dongle"

e2e_require xdotool tesseract import convert

# The accessibility layer must be on for the program (a sanitized run turns
# it off for every test). Its bridge keeps a connection for the life of the
# process, which a leak check would report; these runs are about language.
a11y_env=(-u NO_AT_BRIDGE)
[ -n "${ASAN_OPTIONS:-}" ] && a11y_env+=("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0")

# Per language: its environment, then the accessible objects the window must
# show (role, tab, name).
german_env=(LANGUAGE=de LANG=de_DE.UTF-8)
german_file_key=alt+d   # "&Datei"
german_quit_key=b       # "&Beenden"
german_no_dongle="Nicht verbunden - bitte den rf-Dongle einstecken"
german_objects=(
    $'menu\tDatei' $'menu\tHilfe' $'menu item\tBeenden' $'menu item\tÜber'
    $'push button\tBeenden' $'check box\tKonfigurationsmodus halten.'
)
english_env=(LANGUAGE= LC_ALL= LC_MESSAGES= LANG=C.UTF-8)
english_file_key=alt+f  # "&File"
english_quit_key=q      # "&Quit"
english_no_dongle=$NO_DONGLE_TEXT
english_objects=(
    $'menu\tFile' $'menu\tHelp' $'menu item\tQuit' $'menu item\tAbout'
    $'push button\tQuit' $'check box\tKeep on config mode.'
)

case $case_name in
no_dongle)
    e2e_start_program "$program"
    e2e_wait_status "$NO_DONGLE_TEXT" $STATUS_TIMEOUT_S
    echo "[figure] status \"$NO_DONGLE_TEXT\" read ${e2e_elapsed_ms} ms after start"
    sleep $STILL_SEARCHING_S
    e2e_program_running || e2e_fail "the program ended by itself"
    seen=$(e2e_status_text)
    [ "$seen" = "$NO_DONGLE_TEXT" ] || e2e_fail "status bar shows \"$seen\" with no dongle"
    ;;
german | english)
    [ -n "$atspi_names" ] || { echo "SKIP: no D-Bus session for the accessibility layer"; exit $E2E_SKIP; }
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit $E2E_SKIP; }
    env_name=${case_name}_env[@]
    objects_name=${case_name}_objects[@]
    e2e_start_program "$program" "${a11y_env[@]}" "${!env_name}"
    /usr/bin/python3 "$atspi_names" "$e2e_program_pid" $ATSPI_TIMEOUT_S >"$e2e_tmp/objects" ||
        e2e_fail "the window's objects cannot be read"
    for want in "${!objects_name}"; do
        grep -qxF "$want" "$e2e_tmp/objects" ||
            e2e_fail "no \"${want/$'\t'/: }\" among: $(cut -f2 "$e2e_tmp/objects" | grep . | tr '\n' '|')"
    done
    # The status text in the language too; the title is the product's name
    # (found by it above).
    status_name=${case_name}_no_dongle
    e2e_wait_status "${!status_name}" $STATUS_TIMEOUT_S
    key_name=${case_name}_file_key
    file_key=${!key_name}
    key_name=${case_name}_quit_key
    quit_key=${!key_name}
    ;;
*)
    e2e_fail "unknown case"
    ;;
esac

e2e_quit $QUIT_BOUND_MS "${file_key:-alt+f}" "${quit_key:-q}"
echo "[figure] ended ${e2e_elapsed_ms} ms after File, Quit"
echo "PASS ($E2E_NAME)"
