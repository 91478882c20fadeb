// A configure command received from the broker (the payload of a
// .../beacons/SERIAL/set message): its JSON read with every type checked,
// then the same checks and the same fill-in as `morv configure`.
//
// The payload is a JSON object with any of
//   "name"      text, at most 8 characters, all in ISO 8859-1 ("" keeps the name)
//   "tx"        TX level in dBm, a whole number: 5, 0, -10, -20 or -30
//   "interval"  sending interval in whole seconds, 4 to 99
//   "id"        optional text of the sender's own (at most 64 characters),
//               echoed in the result; a second command with the same id is
//               not acted on again
// Nothing here throws; every refusal carries a reason meant for a person.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings_check.h"
#include "core/protocol/beacon_report.h"
#include "core/protocol/configure_payload.h"

namespace mqtt {

inline constexpr size_t MAX_SET_PAYLOAD_BYTES = 1024;
inline constexpr size_t MAX_REQUEST_ID_CHARS = 64;

struct SetRequest {
    CheckedSettings settings;  // what is asked for; the serial from the topic
    std::optional<std::string> id;
};

struct ParsedSet {
    std::optional<SetRequest> request;  // set when the command passed every check
    std::string reason;                 // why not, otherwise
    std::optional<std::string> id;      // the id, whenever one could be read
};

// The SERIAL level of a set topic as the serial number it names. Only the
// way the beacon's own state topic writes it is taken (no leading zeros):
// a broker's access rule on PREFIX/SITE/beacons/100101/set must not be
// bypassed by sending to .../0100101/set.
std::optional<std::string> check_serial_segment(std::string_view segment, uint32_t* serial);

// `serial_segment` is the SERIAL level of the topic.
ParsedSet parse_set_command(std::string_view serial_segment, std::string_view payload);

struct FilledSet {
    std::optional<BeaconSettings> settings;
    std::string reason;  // why the beacon cannot take the command
};

// Refuses a beacon that sends battery reports (it takes no configure
// command); otherwise fills every setting not asked for from `latest`.
FilledSet fill_in_settings(const SetRequest& request, const BeaconReport& latest);

}  // namespace mqtt
