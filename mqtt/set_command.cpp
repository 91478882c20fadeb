#include "mqtt/set_command.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

namespace mqtt {

namespace {

using nlohmann::json;

constexpr uint8_t NO_NAME_BYTE = 0xFF;
constexpr char32_t LAST_LATIN1 = 0xFF;

const std::set<std::string, std::less<>> KNOWN_FIELDS = {"name", "tx", "interval", "id"};

std::string tx_levels_text()
{
    std::string text;
    for (int level : TX_LEVELS_DBM)
        text += (text.empty() ? "" : ", ") + std::to_string(level);
    return text;
}

// Decodes UTF-8 (already checked by the JSON parser) into code points.
std::u32string code_points(const std::string& utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

std::optional<std::string> read_name(const json& value, NameBytes& out)
{
    if (!value.is_string())
        return "name must be a text";
    const std::u32string name = code_points(value.get<std::string>());
    if (name.size() > BEACON_NAME_BYTES)
        return "name has " + std::to_string(name.size()) + " characters; at most " +
               std::to_string(BEACON_NAME_BYTES) + " are allowed";
    for (char32_t cp : name)
        if (cp > LAST_LATIN1 || cp == 0)
            return "name holds a character outside ISO 8859-1 (or a NUL); only characters U+0001 to U+00FF are allowed";
    out.fill(0);
    if (name.empty()) {
        out.fill(NO_NAME_BYTE);
        return std::nullopt;
    }
    for (size_t i = 0; i < name.size(); ++i)
        out[i] = static_cast<uint8_t>(name[i]);
    return std::nullopt;
}

// An integer field: a JSON number without fraction or exponent.
std::optional<std::string> read_integer(const json& value, const char* field, long long& out)
{
    if (!value.is_number_integer())
        return std::string(field) + " must be a whole number";
    out = value.is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                                     : value.get<long long>();
    return std::nullopt;
}

std::optional<std::string> read_tx(const json& value, int8_t& out)
{
    long long level = 0;
    if (auto problem = read_integer(value, "tx", level))
        return problem;
    if (std::find(TX_LEVELS_DBM.begin(), TX_LEVELS_DBM.end(), level) == TX_LEVELS_DBM.end())
        return "tx " + std::to_string(level) + " is not a TX level; allowed (dBm): " + tx_levels_text();
    out = static_cast<int8_t>(level);
    return std::nullopt;
}

std::optional<std::string> read_interval(const json& value, uint16_t& out)
{
    long long seconds = 0;
    if (auto problem = read_integer(value, "interval", seconds))
        return problem;
    if (seconds < MIN_INTERVAL_S || seconds > MAX_INTERVAL_S)
        return "interval " + std::to_string(seconds) + " is out of range; allowed " +
               std::to_string(MIN_INTERVAL_S) + " to " + std::to_string(MAX_INTERVAL_S) + " s";
    out = static_cast<uint16_t>(seconds);
    return std::nullopt;
}

std::optional<std::string> read_id(const json& value, std::string& out)
{
    if (!value.is_string())
        return "id must be a text";
    out = value.get<std::string>();
    if (code_points(out).size() > MAX_REQUEST_ID_CHARS)
        return "id is longer than " + std::to_string(MAX_REQUEST_ID_CHARS) + " characters";
    return std::nullopt;
}

// Parses without exceptions; a key given twice in the object is refused
// rather than silently taking the last value.
std::optional<std::string> parse_object(std::string_view payload, json& out)
{
    bool duplicate_key = false;
    std::set<std::string> keys;
    json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
            duplicate_key = true;
        return true;
    };
    out = json::parse(payload.begin(), payload.end(), note_keys, false);
    if (out.is_discarded())
        return "payload is not valid JSON";
    if (!out.is_object())
        return "payload must be a JSON object such as {\"interval\": 10}";
    if (duplicate_key)
        return "payload names a field twice";
    return std::nullopt;
}

}  // namespace

ParsedSet parse_set_payload(std::string_view payload)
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
    if (object.contains("id")) {
        std::string id;
        if (auto problem = read_id(object["id"], id)) {
            parsed.reason = *problem;
            return parsed;
        }
        parsed.id = request.id = id;
    }
    for (const auto& [key, value] : object.items()) {
        if (!KNOWN_FIELDS.contains(key)) {
            parsed.reason = "unknown field \"" + key + "\"; allowed: name, tx, interval, id";
            return parsed;
        }
    }
    std::optional<std::string> problem;
    if (!problem && object.contains("name"))
        problem = read_name(object["name"], request.name.emplace());
    if (!problem && object.contains("tx"))
        problem = read_tx(object["tx"], request.tx_level.emplace());
    if (!problem && object.contains("interval"))
        problem = read_interval(object["interval"], request.interval.emplace());
    if (!problem && !request.name && !request.tx_level && !request.interval)
        problem = "nothing to set: give at least one of name, tx, interval";
    if (problem)
        parsed.reason = *problem;
    else
        parsed.request = request;
    return parsed;
}

FilledSet fill_in_settings(const SetRequest& request, const BeaconReport& latest)
{
    FilledSet filled;
    if (latest.report_kind != REPORT_KIND_INTERVAL) {
        filled.reason = "beacon " + std::to_string(latest.serial_number) +
                        " sends battery reports and cannot be configured";
        return filled;
    }
    BeaconSettings settings;
    settings.serial_number = latest.serial_number;
    std::memcpy(settings.name, request.name ? request.name->data() : latest.name, BEACON_NAME_BYTES);
    settings.tx_level = request.tx_level.value_or(latest.tx_level);
    settings.interval = request.interval.value_or(
        static_cast<uint16_t>(std::clamp<int>(latest.interval, MIN_INTERVAL_S, MAX_INTERVAL_S)));
    filled.settings = settings;
    return filled;
}

}  // namespace mqtt
