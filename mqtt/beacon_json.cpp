#include "mqtt/beacon_json.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace mqtt {

namespace {

using nlohmann::json;

constexpr uint8_t NO_NAME_BYTE = 0xFF;

// The name bytes up to the first NUL, each byte read as ISO 8859-1 and
// written as UTF-8; eight 0xFF bytes (no name) give "".
std::string name_utf8(const uint8_t* name)
{
    bool unnamed = true;
    for (size_t i = 0; i < BEACON_NAME_BYTES; ++i)
        unnamed = unnamed && name[i] == NO_NAME_BYTE;
    std::string out;
    if (unnamed)
        return out;
    for (size_t i = 0; i < BEACON_NAME_BYTES && name[i] != 0; ++i) {
        const uint8_t byte = name[i];
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back(static_cast<char>(0xC0 | byte >> 6));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

json state_fields(const BeaconReport& beacon)
{
    json state;
    state["serial"] = beacon.serial_number;
    state["name"] = name_utf8(beacon.name);
    if (beacon.report_kind == REPORT_KIND_BATTERY) {
        state["kind"] = "battery";
        // One decimal, as the dongle reports tenths of a volt.
        state["battery"] = std::round(static_cast<double>(beacon.battery_voltage) * 10.0) / 10.0;
    } else {
        state["kind"] = "interval";
        state["interval"] = beacon.interval;
    }
    state["tx"] = beacon.tx_level;
    state["rssi"] = beacon.rssi;
    return state;
}

}  // namespace

std::string iso8601_utc(WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];  // room for any year the format can produce
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string beacon_state_json(const BeaconReport& beacon, WallTime last_heard, WallTime now)
{
    json state = state_fields(beacon);
    state["time"] = iso8601_utc(now);
    state["last_heard"] = iso8601_utc(last_heard);
    return state.dump();
}

std::string beacon_state_key(const BeaconReport& beacon)
{
    return state_fields(beacon).dump();
}

std::string dongle_state_json(bool connected, const std::string& device_firmware, const std::string& module_firmware)
{
    // Firmware texts are byte texts; dump() with `replace` keeps any odd byte
    // from making the text unsendable.
    json state = {{"connected", connected}, {"device_firmware", device_firmware}, {"module_firmware", module_firmware}};
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* set_outcome_text(SetOutcome outcome)
{
    switch (outcome) {
    case SetOutcome::ACCEPTED: return "accepted";
    case SetOutcome::NOT_HEARD: return "not heard";
    case SetOutcome::REFUSED: return "refused";
    case SetOutcome::DUPLICATE: return "duplicate";
    case SetOutcome::ACKNOWLEDGED: return "acknowledged";
    case SetOutcome::FAILED: return "failed";
    }
    return "refused";
}

std::string set_result_json(const SetResult& result, WallTime now)
{
    json out;
    out["result"] = set_outcome_text(result.outcome);
    if (!result.reason.empty())
        out["reason"] = result.reason;
    if (result.serial)
        out["serial"] = *result.serial;
    if (result.id)
        out["id"] = *result.id;
    if (result.settings)
        out["settings"] = {{"name", name_utf8(result.settings->name)},
                           {"tx", result.settings->tx_level},
                           {"interval", result.settings->interval}};
    out["time"] = iso8601_utc(now);
    // A reason may quote bytes of a bad payload: never let them stop the dump.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mqtt
