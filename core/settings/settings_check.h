// Checking what a user asks a beacon to be set to, and filling in what was
// not given from the beacon's latest report. Shared by every front end that
// configures beacons: each check names the field and its allowed range, and
// nothing is sent unless every check passed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/beacon_report.h"
#include "core/protocol/configure_payload.h"

// A request as the user wrote it: texts, each absent when not given (an
// absent or empty name, or an absent, empty or blank TX level or interval,
// keeps the beacon's own; what
// an empty name means per front end is written in core/text/beacon_name.h).
struct SettingsRequest {
    std::string serial;
    std::optional<std::string> name;      // UTF-8; "" is kept as the beacon's own
    std::optional<std::string> tx;        // dBm
    std::optional<std::string> interval;  // seconds
};

// A request that passed every check.
struct CheckedSettings {
    uint32_t serial = 0;
    std::optional<std::array<uint8_t, BEACON_NAME_BYTES>> name;  // as sent: NUL padded
    std::optional<int8_t> tx_dbm;
    std::optional<uint16_t> interval_s;
};

// What a setting's text says, the one reading every front end goes by (the
// dialog's boxes, `--interval`/`--tx`, a CSV cell, an MQTT number): blanks
// (spaces, tabs) around the text are not part of it; what is left is an
// optional minus sign and ASCII digits, read in decimal (leading zeros are
// no octal: "010" is 10). Anything else - a plus sign, a decimal point or
// comma, an exponent ("1e1"), a blank inside ("1 0"), other digits - is
// no number. Blank text gives no setting.
enum class SettingText {
    TAKEN,      // a number the beacon takes: `value` holds it
    NOT_GIVEN,  // empty or blank: the beacon keeps its own
    NO_NUMBER,  // not a whole decimal number
    OUT_OF_RANGE,  // a whole number the beacon does not take
};
template <typename T>
struct SettingReading {
    SettingText verdict = SettingText::NOT_GIVEN;
    T value{};
};
// A sending interval, 4-99 s: "010" and " 10 " are 10; "4.5", "1e1", "+10"
// are no number; "100" and "-5" out of range.
SettingReading<uint16_t> read_interval_text(std::string_view text);
// A TX level in dBm, one of BEACON_TX_LEVELS_DBM: "-010" is -10.
SettingReading<int8_t> read_tx_text(std::string_view text);
// True when the beacons take `dbm` as a TX level.
bool is_beacon_tx_level(int dbm);

// Checks every field; on the first fault returns a message that names the
// field, what was given and what is allowed, e.g. "interval: 120 is outside
// 4-99 (seconds)". Nothing when the request is good (`out` then filled).
std::optional<std::string> check_settings(const SettingsRequest& request, CheckedSettings* out);

// The TX levels a beacon takes, "5, 0, -10, -20, -30", with
// `last_separator` before the last one ("5, 0, -10, -20 or -30").
std::string tx_levels_text(std::string_view last_separator = ", ");
// The sending interval's range in seconds, "4-99".
std::string interval_range_text();

// Checks a serial number alone (a decimal number, 0-4294967295).
std::optional<std::string> check_serial(const std::string& text, uint32_t* out);

// Only beacons that send interval reports take a configure command: a
// message saying so for a battery beacon, nothing otherwise.
std::optional<std::string> check_configurable(const BeaconReport& latest);

// A heard name with control characters is never sent back as heard: when
// the request keeps the beacon's name (gives none) and the latest report's
// name has one, a message that shows the name made safe and ends with
// `how_to_name` (the front end's way to give one, e.g. "give --name");
// nothing otherwise.
std::optional<std::string> check_heard_name_kept(const CheckedSettings& checked, const BeaconReport& latest,
                                                 std::string_view how_to_name);

// The settings to send: each one given, else the beacon's latest report's.
BeaconSettings fill_settings(const CheckedSettings& checked, const BeaconReport& latest);

// True when a report shows every setting of `sent`.
bool report_shows_settings(const BeaconReport& report, const BeaconSettings& sent);

// "name=KITCHEN1 tx=0 dBm interval=10 s" (the name in UTF-8).
std::string describe_settings(const BeaconSettings& settings);
