/*
 * Checks the texts that MQTT topics are made of, then builds topic names from them and takes
 * incoming ones apart again. The checks return the first problem found as a sentence, or nullopt,
 * and must run before a Topics is made, because the constructor joins prefix and site unchecked.
 * That joined base is the only state; the builders append levels to it and the recognisers compare
 * a topic with it. Both sides use the same level constants, so what is published and what is
 * recognised stay in step.
 */
#include "mqtt/topics.h"

#include <charconv>

#include "core/text/utf8.h"

namespace mqtt {

namespace {

// Carries its slashes on both sides, and SET_LEVEL one in front, so that pieces join directly and
// only whole levels match: "/reset" does not end in "/set".
constexpr std::string_view BEACONS_LEVEL = "/beacons/";
constexpr std::string_view SET_LEVEL = "/set";
constexpr size_t MAX_NAME_BYTES = 200;  // keeps every topic far below MQTT's 65535

// Does not look for a slash, so callers must split the text or refuse the slash themselves.
std::optional<std::string> check_level(std::string_view level, std::string_view what)
{
    if (level.empty())
        return std::string(what) + " has an empty level";
    for (char c : level) {
        if (c == '+' || c == '#')
            return std::string(what) + " must not contain the wildcards + or #";
        if (c == '\0')
            return std::string(what) + " must not contain a NUL character";
    }
    return std::nullopt;
}

// Brokers take topic names and client ids in UTF-8 only, and refuse
// control characters and noncharacters in them (the client library would
// fail later with no word on which text is at fault).
std::optional<std::string> check_broker_characters(std::string_view text, std::string_view what)
{
    const std::string bytes(text);
    for (size_t at = 0; at < bytes.size();) {
        uint32_t code = 0;
        const size_t length = decode_utf8(bytes, at, &code);
        // A length of 0 means undecodable, and going on would never advance `at`. Positions in
        // messages count from 1.
        if (length == 0)
            return std::string(what) + " is not valid UTF-8 (byte " + std::to_string(at + 1) + ")";
        if (is_control_character(code))
            return std::string(what) + " must not contain control characters (" + code_point_text(code) + " at byte " +
                   std::to_string(at + 1) + ")";
        // The mask finds the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, just
        // as for 0xFFFF.
        if ((code & 0xFFFE) == 0xFFFE || (code >= 0xFDD0 && code <= 0xFDEF))
            return std::string(what) + " must not contain the noncharacter " + code_point_text(code);
        at += length;
    }
    return std::nullopt;
}

std::optional<std::string> check_name(std::string_view name, std::string_view what, bool levels_allowed)
{
    if (name.empty())
        return std::string(what) + " must not be empty";
    if (auto problem = check_broker_characters(name, what))
        return problem;
    if (name.size() > MAX_NAME_BYTES)
        return std::string(what) + " is longer than " + std::to_string(MAX_NAME_BYTES) + " bytes";
    if (name.front() == '$')
        return std::string(what) + " must not start with $ (reserved for the broker)";
    if (!levels_allowed && name.find('/') != std::string_view::npos)
        return std::string(what) + " must not contain /";
    // "a/b" yields "a", then "b". A trailing slash as in "a/" leaves start at the end of the name,
    // so the last level is empty and refused.
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const auto level = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (auto problem = check_level(level, what))
            return problem;
        if (slash == std::string_view::npos)
            return std::nullopt;
        start = slash + 1;
    }
}

// A segment that can be put into a topic name we publish to.
bool usable_in_topic(std::string_view segment)
{
    // Segments come from received topics, not from check_name, so length and slash are tested here
    // too. A leading $ may pass, as the segment never starts the topic.
    return !segment.empty() && segment.size() <= MAX_NAME_BYTES && !check_level(segment, "").has_value() &&
           segment.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> check_topic_prefix(std::string_view prefix)
{
    return check_name(prefix, "the topic prefix", true);
}

std::optional<std::string> check_site(std::string_view site)
{
    return check_name(site, "the site name", false);
}

std::optional<std::string> check_user_name(std::string_view user)
{
    // An empty name passes, as do wildcards, slashes and any length: a user name never becomes
    // part of a topic.
    return check_broker_characters(user, "the user name");
}

Topics::Topics(std::string_view prefix, std::string_view site) : base_(std::string(prefix) + "/" + std::string(site)) {}

std::string Topics::status() const { return base_ + "/status"; }
std::string Topics::dongle() const { return base_ + "/dongle"; }
std::string Topics::caught_up() const { return base_ + "/session/caught-up"; }
std::string Topics::beacon(uint32_t serial) const { return base_ + std::string(BEACONS_LEVEL) + std::to_string(serial); }
std::string Topics::availability(uint32_t serial) const
{
    return beacon(serial) + "/availability";
}
std::string Topics::set_filter() const { return base_ + std::string(BEACONS_LEVEL) + "+" + std::string(SET_LEVEL); }

std::string Topics::result_for(std::string_view segment) const
{
    if (usable_in_topic(segment))
        return base_ + std::string(BEACONS_LEVEL) + std::string(segment) + "/result";
    return site_result();
}

// The + stands for exactly one level, so deeper topics such as a beacon's availability do not
// match. It also lets through levels that are no serial; state_serial() sorts those out.
std::string Topics::states_filter() const { return base_ + std::string(BEACONS_LEVEL) + "+"; }

std::optional<uint32_t> Topics::state_serial(std::string_view topic) const
{
    const std::string head = base_ + std::string(BEACONS_LEVEL);
    if (!topic.starts_with(head))
        return std::nullopt;
    const std::string_view digits = topic.substr(head.size());
    uint32_t serial = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
    // Parsing stops at the first non-digit, so "12/set" fails on `end`, and 4294967296 fails on
    // `error` as out of range. Writing the number back refuses other spellings of a serial: "007"
    // gives "7".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        std::to_string(serial) != digits)
        return std::nullopt;
    return serial;
}

std::vector<std::string> Topics::misplaced_set_filters() const
{
    // The second filter catches base/beacons/set but not base/beacons/7/set, which has one level
    // more and belongs to set_filter().
    return {base_ + std::string(SET_LEVEL), base_ + "/+" + std::string(SET_LEVEL)};
}

bool Topics::is_misplaced_set(std::string_view topic) const
{
    if (topic == base_ + std::string(SET_LEVEL))
        return true;
    const std::string head = base_ + "/";
    // The length test keeps the subtraction below from wrapping around, since head's last slash
    // and the first one of "/set" could be the same character.
    if (topic.size() < head.size() + SET_LEVEL.size() || !topic.starts_with(head) || !topic.ends_with(SET_LEVEL))
        return false;
    // One level between base and /set (base/beacons/SERIAL/set has two).
    const std::string_view between = topic.substr(head.size(), topic.size() - head.size() - SET_LEVEL.size());
    return between.find('/') == std::string_view::npos;
}

std::string Topics::site_result() const { return base_ + "/result"; }

std::optional<std::string> Topics::set_segment(std::string_view topic) const
{
    const std::string head = base_ + std::string(BEACONS_LEVEL);
    // base/beacons/set is one character too short and gives nullopt, while base/beacons//set gives
    // an empty segment. The segment may also hold slashes ("a/b"), so callers must check it before
    // use.
    if (topic.size() < head.size() + SET_LEVEL.size() || topic.substr(0, head.size()) != head ||
        topic.substr(topic.size() - SET_LEVEL.size()) != SET_LEVEL)
        return std::nullopt;
    return std::string(topic.substr(head.size(), topic.size() - head.size() - SET_LEVEL.size()));
}

bool Topics::is_own(std::string_view topic) const
{
    if (topic == status() || topic == dongle())
        return true;
    // Any single level counts here, even one that is no serial, because set_filter() receives
    // commands for those too.
    if (const auto segment = set_segment(topic))
        return segment->find('/') == std::string::npos;
    constexpr std::string_view AVAILABILITY_LEVEL = "/availability";
    // Cuts only this function's view: base/beacons/7/availability becomes base/beacons/7 and
    // passes as a state topic, whereas base/beacons/7/result stays whole and is refused.
    if (topic.ends_with(AVAILABILITY_LEVEL))
        topic.remove_suffix(AVAILABILITY_LEVEL.size());
    return state_serial(topic).has_value();
}

}  // namespace mqtt
