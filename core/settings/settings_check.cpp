/*
 * Checks the texts a user gives for a beacon's settings and merges them with the beacon's latest
 * report into what is sent. check_settings fills a CheckedSettings in which a setting not given
 * stays empty. check_configurable and check_heard_name_kept then judge the latest report, and
 * fill_settings takes from that report whatever is still empty; it checks nothing itself, so the
 * checks belong before it. report_shows_settings compares a report with what was sent. The check
 * functions return a message on failure and nothing on success.
 */
#include "core/settings/settings_check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/text/beacon_name.h"
#include "core/text/safe_text.h"

namespace {

// A whole decimal number (an optional minus sign, digits, nothing else).
template <typename T>
bool parse_whole(const std::string& text, T* out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    // from_chars stops at the first character it cannot use, so "12x" reads as 12 and only the
    // comparison with the end refuses it. *out may already be changed by then; it counts only when
    // this returns true.
    return ec == std::errc() && ptr == end && !text.empty();
}

// The user's text inside a message: quoted, and harmless on a terminal.
std::string quoted(const std::string& text)
{
    return "\"" + terminal_safe(text) + "\"";
}

std::optional<std::string> check_name(const std::string& text, CheckedSettings* out)
{
    // Checked into a local first, so a refused name leaves out->name unset.
    BeaconNameBytes name{};
    if (auto error = check_beacon_name(text, &name))
        return error;
    out->name = name;
    return std::nullopt;
}

std::optional<std::string> check_tx(const std::string& text, CheckedSettings* out)
{
    const SettingReading<int8_t> reading = read_tx_text(text);
    // A blank text is no error: the level stays unset and fill_settings keeps the reported one.
    if (reading.verdict == SettingText::NOT_GIVEN)
        return std::nullopt;
    if (reading.verdict != SettingText::TAKEN)
        return "tx: " + quoted(text) + " is not a TX level of the beacons; allowed: " + tx_levels_text() + " (dBm)";
    out->tx_dbm = reading.value;
    return std::nullopt;
}

std::optional<std::string> check_interval(const std::string& text, CheckedSettings* out)
{
    const SettingReading<uint16_t> reading = read_interval_text(text);
    if (reading.verdict == SettingText::NOT_GIVEN)
        return std::nullopt;
    // Text that is no number and a number out of range get the same message, for example for "abc"
    // and for "100".
    if (reading.verdict != SettingText::TAKEN)
        return "interval: " + quoted(text) + " is outside " + interval_range_text() + " (whole seconds)";
    out->interval_s = reading.value;
    return std::nullopt;
}

std::string_view without_blanks_around(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // For "  8 " the first and last non-blank are both at offset 2, so the length is 2 - 2 + 1 =
    // 1.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An optional minus sign and ASCII digits, blanks around taken off; so
// long a run of digits that it overflows is still a number, out of range.
SettingText read_whole(std::string_view text, long long* out)
{
    text = without_blanks_around(text);
    if (text.empty())
        return SettingText::NOT_GIVEN;
    // The sign is taken off for the digit test only; the number is parsed from the text with its
    // sign. A lone "-" leaves no digits and is no number.
    const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return SettingText::NO_NUMBER;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // After the digit test only overflow can fail here, as with twenty nines.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return SettingText::OUT_OF_RANGE;
    return SettingText::TAKEN;
}

}  // namespace

SettingReading<uint16_t> read_interval_text(std::string_view text)
{
    SettingReading<uint16_t> reading;
    long long value = 0;
    reading.verdict = read_whole(text, &value);
    // Compared before narrowing: 65540 cast to uint16_t would be 4 and pass as a valid interval.
    if (reading.verdict == SettingText::TAKEN && (value < BEACON_INTERVAL_MIN_S || value > BEACON_INTERVAL_MAX_S))
        reading.verdict = SettingText::OUT_OF_RANGE;
    if (reading.verdict == SettingText::TAKEN)
        reading.value = static_cast<uint16_t>(value);
    return reading;
}

bool is_beacon_tx_level(int dbm)
{
    return std::find(std::begin(BEACON_TX_LEVELS_DBM), std::end(BEACON_TX_LEVELS_DBM), dbm) !=
           std::end(BEACON_TX_LEVELS_DBM);
}

SettingReading<int8_t> read_tx_text(std::string_view text)
{
    SettingReading<int8_t> reading;
    long long value = 0;
    reading.verdict = read_whole(text, &value);
    // The int limits are tested before the cast, since 4294967301 cut to 32 bits would become 5,
    // an allowed level.
    if (reading.verdict == SettingText::TAKEN &&
        (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max() ||
         !is_beacon_tx_level(static_cast<int>(value))))
        reading.verdict = SettingText::OUT_OF_RANGE;
    if (reading.verdict == SettingText::TAKEN)
        reading.value = static_cast<int8_t>(value);
    return reading;
}

std::string tx_levels_text(std::string_view last_separator)
{
    std::string text;
    for (size_t i = 0; i < BEACON_TX_LEVEL_COUNT; ++i) {
        // The last separator goes before the final level only: with " or " the text is "5, 0, -10,
        // -20 or -30".
        if (i > 0)
            text += i + 1 == BEACON_TX_LEVEL_COUNT ? last_separator : std::string_view(", ");
        text += std::to_string(BEACON_TX_LEVELS_DBM[i]);
    }
    return text;
}

std::string interval_range_text()
{
    return std::to_string(BEACON_INTERVAL_MIN_S) + "-" + std::to_string(BEACON_INTERVAL_MAX_S);
}

std::optional<std::string> check_serial(const std::string& text, uint32_t* out)
{
    // Unlike the interval and TX level, a serial number may have no blanks around it, and an empty
    // one is an error. Digits alone can still overflow: 4294967296 passes this test and is refused
    // by parse_whole.
    const bool digits_only =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits_only || !parse_whole(text, out))
        return "serial: " + quoted(text) + " is not a serial number; allowed: a decimal number 0-" +
               std::to_string(std::numeric_limits<uint32_t>::max());
    return std::nullopt;
}

std::optional<std::string> check_settings(const SettingsRequest& request, CheckedSettings* out)
{
    // Filled locally and copied at the end, so *out is untouched on any error. The first failing
    // setting, in the order serial, name, TX level, interval, gives the message.
    CheckedSettings checked;
    if (auto error = check_serial(request.serial, &checked.serial))
        return error;
    // An empty name counts as not given, so the name heard is kept rather than cleared.
    if (request.name && !request.name->empty())
        if (auto error = check_name(*request.name, &checked))
            return error;
    if (request.tx)
        if (auto error = check_tx(*request.tx, &checked))
            return error;
    if (request.interval)
        if (auto error = check_interval(*request.interval, &checked))
            return error;
    *out = checked;
    return std::nullopt;
}

// A battery report carries interval 0, so fill_settings would have no usable interval to keep from
// it.
std::optional<std::string> check_configurable(const BeaconReport& latest)
{
    if (latest.report_kind == REPORT_KIND_INTERVAL)
        return std::nullopt;
    return "beacon " + std::to_string(latest.serial_number) +
           " sends battery reports; only beacons that send interval reports can be configured";
}

std::optional<std::string> check_heard_name_kept(const CheckedSettings& checked, const BeaconReport& latest,
                                                 std::string_view how_to_name)
{
    // A new name replaces the heard one, so control characters in the heard name matter only when
    // none is given.
    if (checked.name || !beacon_name_has_control(latest.name))
        return std::nullopt;
    return "beacon " + std::to_string(latest.serial_number) + " is named \"" + beacon_name_safe(latest.name) +
           "\" as heard, with control characters (shown as U+FFFD) that are not sent back; " +
           std::string(how_to_name) + " to give it a new name";
}

BeaconSettings fill_settings(const CheckedSettings& checked, const BeaconReport& latest)
{
    // Starts from everything the beacon reported, then overwrites what was given. `latest` has to
    // come from the beacon with the checked serial number, or another beacon's settings would be
    // sent to it.
    BeaconSettings settings(latest);
    settings.serial_number = checked.serial;
    if (checked.name)
        std::memcpy(settings.name, checked.name->data(), BEACON_NAME_BYTES);
    if (checked.tx_dbm)
        settings.tx_level = *checked.tx_dbm;
    if (checked.interval_s)
        settings.interval = *checked.interval_s;
    return settings;
}

bool report_shows_settings(const BeaconReport& report, const BeaconSettings& sent)
{
    // A battery report never matches, as it carries no interval. Names are compared over all eight
    // bytes because a full-length name in `sent` has no NUL to stop at.
    return report.serial_number == sent.serial_number && report.report_kind == REPORT_KIND_INTERVAL &&
           std::memcmp(report.name, sent.name, BEACON_NAME_BYTES) == 0 && report.tx_level == sent.tx_level &&
           report.interval == sent.interval;
}

std::string describe_settings(const BeaconSettings& settings)
{
    // The length is passed for the same reason: settings.name holds eight bytes and no NUL after
    // them.
    return "name=" + beacon_name_safe(settings.name, BEACON_NAME_BYTES) +
           " tx=" + std::to_string(settings.tx_level) + " dBm interval=" + std::to_string(settings.interval) + " s";
}
