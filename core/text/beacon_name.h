// A beacon's name between its bytes on the air and the text people read and
// type. Every front end goes through here; the window converts UTF-8 to and
// from its own strings at its edge.
//
// On the air a name is ISO 8859-1, one byte a character, at most
// BEACON_NAME_MAX_CHARS of them; a shorter name ends in NUL. Eight
// BEACON_NO_NAME_BYTE bytes say the beacon has no name, and a beacon without
// a name shows as an empty name everywhere: the window's list, its copied
// rows and its edit dialog, morv's live table, JSON and CSV, and the MQTT
// states.
//
// What an empty name means when a user gives one, per front end:
//  - the window's edit dialog: take the name away (the no-name bytes are
//    sent); when the beacon has a name the user is asked first;
//  - morv configure: `--name ''` is refused with a message (leave the option
//    out to keep the name); an empty name cell of a batch file keeps the
//    beacon's own name, as every empty cell keeps its setting;
//  - an MQTT set command: "name": "" keeps the beacon's own name, and the
//    result's settings show the name that was kept.
// Neither morv nor MQTT can ask a person to confirm, so neither ever takes a
// name away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/beacon_report.h"
#include "core/text/utf8.h"

using BeaconNameBytes = std::array<uint8_t, BEACON_NAME_BYTES>;

// The control characters of a name (C0, DEL and ISO 8859-1's C1): a user
// cannot give them, and where a heard name is shown as text they are
// replaced, since they would break lines or drive a terminal.
constexpr bool is_beacon_name_control(uint32_t code)
{
    return is_control_character(code);
}

// True when the first BEACON_NAME_BYTES bytes are the no-name marker.
bool beacon_is_unnamed(const uint8_t* name);

// True when the bytes hold a name: neither empty nor the no-name marker.
bool beacon_has_name(const uint8_t* name);

// The name's characters as ISO 8859-1 bytes: up to the first NUL within
// `count` bytes (at least BEACON_NAME_BYTES); empty for a beacon without a
// name.
std::string beacon_name_latin1(const uint8_t* name, size_t count = BEACON_NAME_BYTES);

// The same in UTF-8.
std::string beacon_name_utf8(const uint8_t* name, size_t count = BEACON_NAME_BYTES);

// A heard name as text that is safe wherever it goes: a terminal (through
// `tee` as well), a log, a CSV cell, a Home Assistant state or device name.
// Each control character becomes U+FFFD, one for one, so the name keeps its
// length and every other character; empty for a beacon without a name. The
// window's list does the same (core/table/row_text.h). Only JSON carries the
// bytes as heard, escaped.
std::string beacon_name_safe(const uint8_t* name, size_t count = BEACON_NAME_BYTES);

// True when the heard name holds a control character. Such a name is never
// sent back as it was heard: a front end that would keep the beacon's name
// asks for a new one instead (see check_heard_name_kept in
// core/settings/settings_check.h).
bool beacon_name_has_control(const uint8_t* name, size_t count = BEACON_NAME_BYTES);

// The name bytes that say "no name".
BeaconNameBytes beacon_no_name_bytes();

// Checks a name a user gave in UTF-8 (not empty: what empty means is the
// front end's, see above): valid UTF-8, ISO 8859-1 only, no control
// characters, at most BEACON_NAME_MAX_CHARS characters, not the no-name
// bytes (eight U+00FF). On a fault returns a
// message that starts "name: " and names what was wrong; otherwise fills
// `out` with the bytes to send (NUL padded).
std::optional<std::string> check_beacon_name(const std::string& utf8, BeaconNameBytes* out);

// What of `utf8` a name can hold: characters outside ISO 8859-1, control
// characters and bytes that are not UTF-8 left out, cut to `max_chars`
// characters. For a box that keeps to a name while the user types.
std::string beacon_name_characters(const std::string& utf8, size_t max_chars = BEACON_NAME_MAX_CHARS);

// The bytes to send for a name a box holds: the name's characters (as
// beacon_name_characters keeps them), or the no-name bytes when none is
// left. Never fails.
BeaconNameBytes beacon_name_from_box(const std::string& utf8);
