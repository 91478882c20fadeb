// The JSON texts the publisher sends: a beacon's state, the dongle's state,
// and the result of a configure command. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/beacon_report.h"
#include "core/protocol/configure_payload.h"

namespace mqtt {

using WallTime = std::chrono::system_clock::time_point;

// A beacon's state: the fields of `morv monitor --format json` (serial,
// name, kind, interval_s or battery_v, tx_dbm, rssi_dbm), with `time` the
// moment this state was sent and `last_heard` when its latest report
// arrived (ISO 8601 UTC, milliseconds).
std::string beacon_state_json(const BeaconReport& beacon, WallTime last_heard, WallTime now);

// The part of the state that tells whether a beacon changed: everything but
// the times.
std::string beacon_state_key(const BeaconReport& beacon);

// The sending interval in a state as beacon_state_json writes it, when the
// payload is such a state of an interval beacon; nullopt otherwise.
std::optional<uint16_t> state_interval_s(const std::string& payload);

std::string dongle_state_json(bool connected, const std::string& device_firmware, const std::string& module_firmware);

// Outcomes of a configure command, as the result topic names them.
enum class SetOutcome { ACCEPTED, NOT_HEARD, REFUSED, DUPLICATE, ACKNOWLEDGED, FAILED, EXPIRED };
const char* set_outcome_text(SetOutcome outcome);

struct SetResult {
    SetOutcome outcome = SetOutcome::REFUSED;
    std::string reason;                     // empty: left out
    std::optional<std::string> id;          // the command's id, when it had one
    std::optional<uint32_t> serial;         // when the topic named one
    std::optional<BeaconSettings> settings; // what is (or was) sent
};

std::string set_result_json(const SetResult& result, WallTime now);

}  // namespace mqtt
