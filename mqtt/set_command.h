// A configure command received from the broker (the payload of a
// .../beacons/SERIAL/set message): parsing, the checks, and the fill-in of
// every setting not given from the beacon's latest report.
//
// The payload is a JSON object with any of
//   "name"      text of at most 8 characters, all in ISO 8859-1 ("" = no name)
//   "tx"        TX level in dBm, one of 5, 0, -10, -20, -30
//   "interval"  sending interval in whole seconds, 4 to 99
//   "id"        optional text of the sender's own (at most 64 characters),
//               echoed in the result; a second command with the same id is
//               not acted on again
// Nothing here throws; every refusal carries a reason meant for a person.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/beacon_report.h"
#include "core/protocol/configure_payload.h"

namespace mqtt {

inline constexpr size_t MAX_SET_PAYLOAD_BYTES = 1024;
inline constexpr size_t MAX_REQUEST_ID_CHARS = 64;
inline constexpr int MIN_INTERVAL_S = 4;
inline constexpr int MAX_INTERVAL_S = 99;
inline constexpr std::array<int, 5> TX_LEVELS_DBM = {5, 0, -10, -20, -30};

using NameBytes = std::array<uint8_t, BEACON_NAME_BYTES>;

// What the command asks for; a field left out keeps the beacon's setting.
struct SetRequest {
    std::optional<NameBytes> name;  // as sent: shorter names end with a NUL; 8 x 0xFF = no name
    std::optional<int8_t> tx_level;
    std::optional<uint16_t> interval;
    std::optional<std::string> id;
};

struct ParsedSet {
    std::optional<SetRequest> request;  // set when the payload passed every check
    std::string reason;                 // why not, otherwise
    std::optional<std::string> id;      // the id, whenever one could be read
};

ParsedSet parse_set_payload(std::string_view payload);

struct FilledSet {
    std::optional<BeaconSettings> settings;
    std::string reason;  // why the beacon cannot take the command
};

// Refuses a beacon that sends battery reports (it takes no configure
// command); otherwise fills every setting not in `request` from `latest`.
// A reported interval outside 4..99 is brought into that range.
FilledSet fill_in_settings(const SetRequest& request, const BeaconReport& latest);

}  // namespace mqtt
