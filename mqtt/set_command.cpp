/*
 * Turns the JSON payload of a set command into checked settings in two stages. parse_set_command
 * needs no beacon data: it bounds the size, parses, reads the id, turns the number fields into
 * text and hands the result to check_settings. fill_in_settings then needs the beacon's latest
 * report to complete what the command left out. The helpers return a refusal reason, or nullopt on
 * success, and the first refusal ends the work.
 */
#include "mqtt/set_command.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace mqtt {

namespace {

using nlohmann::json;

const std::set<std::string, std::less<>> KNOWN_FIELDS = {"name", "tx", "interval", "id"};

// Parses without exceptions; a key given twice in the object is refused
// rather than silently taking the last value.
std::optional<std::string> parse_object(std::string_view payload, json& out)
{
    bool duplicate_key = false;
    std::set<std::string> keys;
    json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 means the outer object's own keys, so {"tx": 0, "tx": 5} sets the flag while a
        // key repeated inside a nested object does not. It has to be noted during parsing, because
        // the finished object holds one value per key.
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
            duplicate_key = true;
        return true;
    };
    // The last argument turns exceptions off, so bad input comes back as a discarded value, tested
    // first to get its own reason.
    out = json::parse(payload.begin(), payload.end(), note_keys, false);
    if (out.is_discarded())
        return "payload is not valid JSON (UTF-8)";
    if (!out.is_object())
        return "payload must be a JSON object such as {\"interval\": 10}";
    if (duplicate_key)
        return "payload names a field twice";
    return std::nullopt;
}

// A whole number as the text the shared checks read. JSON senders that only
// know doubles (Home Assistant's templates among them) write 8 as 8.0, so an
// integral float counts as the whole number it is; a fraction or any other
// type is refused here, naming the field.
std::optional<std::string> whole_number_text(const json& value, const char* field, std::string& out)
{
    if (value.is_number_integer()) {
        out = value.dump();
        return std::nullopt;
    }
    // Far beyond every range checked later, yet small enough to convert exactly.
    constexpr double LARGEST_TAKEN = 1e15;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 8.0 passes and becomes "8"; 8.5 fails because trunc gives 8. The size limit also keeps
        // the cast to long long defined.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= LARGEST_TAKEN) {
            out = std::to_string(static_cast<long long>(number));
            return std::nullopt;
        }
    }
    return std::string(field) + ": must be a whole number, not " +
           value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> read_id(const json& value, std::string& out)
{
    if (!value.is_string())
        return "id: must be a text";
    out = value.get<std::string>();
    // Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
    const auto characters = std::count_if(out.begin(), out.end(), [](char c) { return (c & 0xC0) != 0x80; });
    // An é is the two bytes C3 A9, of which A9 is not counted, so 64 of them (128 bytes) still
    // pass.
    if (static_cast<size_t>(characters) > MAX_REQUEST_ID_CHARS)
        return "id: longer than " + std::to_string(MAX_REQUEST_ID_CHARS) + " characters";
    return std::nullopt;
}

std::optional<std::string> read_request(std::string_view segment, const json& object, SettingsRequest& request)
{
    for (const auto& [key, value] : object.items())
        if (!KNOWN_FIELDS.contains(key))
            return "unknown field \"" + key + "\"; allowed: name, tx, interval, id";
    request.serial = std::string(segment);
    if (object.contains("name")) {
        if (!object["name"].is_string())
            return "name: must be a text";
        request.name = object["name"].get<std::string>();
    }
    // emplace makes the text present before it is filled; a field not given stays absent, which
    // marks it as one to fill from the beacon's report.
    if (object.contains("tx"))
        if (auto problem = whole_number_text(object["tx"], "tx", request.tx.emplace()))
            return problem;
    if (object.contains("interval"))
        if (auto problem = whole_number_text(object["interval"], "interval", request.interval.emplace()))
            return problem;
    // An id alone is refused here, but {"name": ""} passes, since presence counts and not content.
    if (!object.contains("name") && !object.contains("tx") && !object.contains("interval"))
        return "nothing to set: give at least one of name, tx, interval";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_serial_segment(std::string_view segment, uint32_t* serial)
{
    if (auto problem = check_serial(std::string(segment), serial))
        return problem;
    const std::string canonical = std::to_string(*serial);
    // The number may already be in *serial when the spelling is refused, so callers may use it
    // only after nullopt.
    if (segment != canonical)
        return "serial: \"" + std::string(segment) + "\" must be written " + canonical +
               " (no leading zeros), as in the beacon's own topic";
    return std::nullopt;
}

ParsedSet parse_set_command(std::string_view serial_segment, std::string_view payload)
{
    ParsedSet parsed;
    if (payload.size() > MAX_SET_PAYLOAD_BYTES) {
        parsed.reason = "payload of " + std::to_string(payload.size()) + " bytes is too large; at most " +
                        std::to_string(MAX_SET_PAYLOAD_BYTES) + " bytes";
        return parsed;
    }
    json object;
    if (auto problem = parse_object(payload, object)) {
        parsed.reason = *problem;
        return parsed;
    }
    SetRequest request;
    // The id is read before the other fields so that a refusal further down still carries it; an
    // id that is itself refused is not passed on.
    if (object.contains("id")) {
        std::string id;
        if (auto problem = read_id(object["id"], id)) {
            parsed.reason = *problem;
            return parsed;
        }
        parsed.id = request.id = id;
    }
    SettingsRequest texts;
    if (auto problem = read_request(serial_segment, object, texts)) {
        parsed.reason = *problem;
        return parsed;
    }
    if (auto problem = check_settings(texts, &request.settings)) {
        parsed.reason = *problem;
        return parsed;
    }
    parsed.request = request;
    return parsed;
}

FilledSet fill_in_settings(const SetRequest& request, const BeaconReport& latest)
{
    FilledSet filled;
    // The first check that objects gives the reason and leaves settings empty; fill_settings runs
    // only when both pass.
    if (auto problem = check_configurable(latest))
        filled.reason = *problem;
    else if (auto kept = check_heard_name_kept(request.settings, latest, "give \"name\" in the command"))
        filled.reason = *kept;
    else
        filled.settings = fill_settings(request.settings, latest);
    return filled;
}

}  // namespace mqtt
