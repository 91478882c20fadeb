// The configure command's payload.
#include "core/protocol/configure_payload.h"

#include <cstring>

namespace {

// Byte positions in the configure payload.
constexpr size_t CONFIG_NAME_OFFSET = 1;
constexpr size_t CONFIG_INTERVAL_OFFSET = CONFIG_NAME_OFFSET + BEACON_NAME_BYTES;  // 9
constexpr size_t CONFIG_SERIAL_OFFSET = CONFIG_INTERVAL_OFFSET + 2;                // 11
constexpr size_t CONFIG_TX_LEVEL_OFFSET = CONFIG_SERIAL_OFFSET + 4;                // 15
// Command, name, interval, serial number and level take 1 + 8 + 2 + 4 + 1 = 16 bytes, so the
// writes below leave no byte unset.
static_assert(CONFIG_TX_LEVEL_OFFSET + 1 == CONFIG_PAYLOAD_SIZE);

}  // namespace

// Settings taken from a battery report have interval 0, which is below BEACON_INTERVAL_MIN_S. The
// name's ninth byte, the NUL, is left behind.
BeaconSettings::BeaconSettings(const BeaconReport& report)
    : serial_number(report.serial_number), interval(report.interval), tx_level(report.tx_level)
{
    std::memcpy(name, report.name, BEACON_NAME_BYTES);
}

// Copies the values as they are, so the ranges must have been checked before.
void build_configure_payload(const BeaconSettings& settings, uint8_t payload[CONFIG_PAYLOAD_SIZE])
{
    payload[0] = CMD_CONFIGURE_BEACON;
    std::memcpy(payload + CONFIG_NAME_OFFSET, settings.name, BEACON_NAME_BYTES);
    // The beacon takes its numbers most significant byte first, unlike its reports.
    payload[CONFIG_INTERVAL_OFFSET] = static_cast<uint8_t>(settings.interval >> 8);
    payload[CONFIG_INTERVAL_OFFSET + 1] = static_cast<uint8_t>(settings.interval);
    // The shifts run 24, 16, 8, 0: 0x12345678 is sent as 12 34 56 78.
    for (size_t i = 0; i < 4; ++i)
        payload[CONFIG_SERIAL_OFFSET + i] = static_cast<uint8_t>(settings.serial_number >> (24 - 8 * i));
    // The cast keeps the bit pattern: -30 is sent as 0xE2.
    payload[CONFIG_TX_LEVEL_OFFSET] = static_cast<uint8_t>(settings.tx_level);
}
