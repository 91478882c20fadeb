#include "mqtt/beacon_json.h"

#include <nlohmann/json.hpp>

#include "core/report/beacon_output.h"
#include "core/text/beacon_name.h"
#include "core/text/clock_text.h"
#include "core/text/safe_text.h"
#include "core/text/utf8.h"

namespace mqtt {

namespace {

using nlohmann::ordered_json;

// Firmware texts and reasons may hold odd bytes: never let them stop a dump,
// and DEL and C1 controls are escaped as JSON escapes C0 (a subscriber may
// print the payload on a terminal).
std::string dump(const ordered_json& object)
{
    return json_terminal_safe(object.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The state of a beacon: the name made safe, so that Home Assistant's text
// entity (whose pattern admits no control character) takes it as its state.
ordered_json beacon_state(const BeaconReport& beacon, WallTime heard_at)
{
    ordered_json state = beacon_report_json(beacon, heard_at);
    state["name"] = beacon_name_safe(beacon.name, BEACON_NAME_BYTES);
    return state;
}

}  // namespace

std::string beacon_state_json(const BeaconReport& beacon, WallTime last_heard, WallTime now)
{
    ordered_json state = beacon_state(beacon, now);
    state["last_heard"] = iso8601_ms(last_heard);
    return dump(state);
}

std::string beacon_state_key(const BeaconReport& beacon)
{
    ordered_json state = beacon_state(beacon, WallTime{});
    state.erase("time");
    return dump(state);
}

std::string dongle_state_json(bool connected, const std::string& device_firmware, const std::string& module_firmware)
{
    ordered_json state;
    state["connected"] = connected;
    state["device_firmware"] = utf8_from_latin1(device_firmware);
    state["module_firmware"] = utf8_from_latin1(module_firmware);
    return dump(state);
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
    case SetOutcome::EXPIRED: return "expired";
    }
    return "refused";
}

std::string set_result_json(const SetResult& result, WallTime now)
{
    ordered_json out;
    out["result"] = set_outcome_text(result.outcome);
    if (!result.reason.empty())
        out["reason"] = result.reason;
    if (result.serial)
        out["serial"] = *result.serial;
    if (result.id)
        out["id"] = *result.id;
    if (result.settings) {
        ordered_json settings;
        settings["name"] = beacon_name_safe(result.settings->name, BEACON_NAME_BYTES);
        settings["tx_dbm"] = result.settings->tx_level;
        settings["interval_s"] = result.settings->interval;
        out["settings"] = settings;
    }
    out["time"] = iso8601_ms(now);
    return dump(out);
}

std::optional<uint16_t> state_interval_s(const std::string& payload)
{
    // With exceptions switched off, empty or broken text parses to a discarded value, which
    // is_object() turns down below.
    const nlohmann::json state = nlohmann::json::parse(payload, nullptr, false);
    if (!state.is_object() || !state.contains("interval_s") || !state["interval_s"].is_number_unsigned())
        return std::nullopt;
    // Read wide first: 65536 taken as uint16_t at once would wrap to 0 and pass for an interval.
    const auto interval = state["interval_s"].get<uint64_t>();
    if (interval > UINT16_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(interval);
}

}  // namespace mqtt
