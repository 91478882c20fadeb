// The configure command: one beacon's name, interval and TX level, addressed
// by its serial number.
#include <cstring>

#include "core/protocol/beacon.h"
#include "link/link.h"

namespace {

// Byte positions in the configure payload.
constexpr size_t CONFIG_NAME_OFFSET = 1;
constexpr size_t CONFIG_INTERVAL_OFFSET = CONFIG_NAME_OFFSET + BEACON_NAME_BYTES;  // 9
constexpr size_t CONFIG_SERIAL_OFFSET = CONFIG_INTERVAL_OFFSET + 2;                // 11
constexpr size_t CONFIG_TX_LEVEL_OFFSET = CONFIG_SERIAL_OFFSET + 4;                // 15
static_assert(CONFIG_TX_LEVEL_OFFSET + 1 == CONFIG_PAYLOAD_SIZE);

}  // namespace

void build_configure_payload(const BeaconRecord& record, uint8_t payload[CONFIG_PAYLOAD_SIZE])
{
    payload[0] = CMD_CONFIGURE_BEACON;
    std::memcpy(payload + CONFIG_NAME_OFFSET, record.name, BEACON_NAME_BYTES);
    // The beacon takes its numbers most significant byte first, unlike its reports.
    payload[CONFIG_INTERVAL_OFFSET] = static_cast<uint8_t>(record.interval >> 8);
    payload[CONFIG_INTERVAL_OFFSET + 1] = static_cast<uint8_t>(record.interval);
    for (size_t i = 0; i < 4; ++i)
        payload[CONFIG_SERIAL_OFFSET + i] = static_cast<uint8_t>(record.serial_number >> (24 - 8 * i));
    payload[CONFIG_TX_LEVEL_OFFSET] = static_cast<uint8_t>(record.tx_level);
}

bool link_configure_beacon(BeaconRecord record)
{
    uint8_t payload[CONFIG_PAYLOAD_SIZE];
    build_configure_payload(record, payload);
    return link_send_command(payload, CONFIG_PAYLOAD_SIZE) == 0;
}
