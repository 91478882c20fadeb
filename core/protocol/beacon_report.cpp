// Beacon report decoding: the two report kinds the beacons send.
#include "core/protocol/beacon_report.h"

#include <cstring>

namespace {

// Byte positions shared by both report kinds.
constexpr size_t REPORT_KIND_OFFSET = 1;
constexpr size_t REPORT_SERIAL_OFFSET = 2;
constexpr size_t REPORT_TX_LEVEL_OFFSET = 6;

// Battery report.
constexpr size_t BATTERY_VOLTAGE_OFFSET = 7;
constexpr size_t BATTERY_NAME_OFFSET = 8;
// The name takes bytes 8 to 15; byte 16 is not read.
constexpr size_t BATTERY_RSSI_OFFSET = 17;
constexpr float BATTERY_TENTHS_PER_VOLT = 10.0f;

// Interval report.
constexpr size_t INTERVAL_OFFSET = 7;
constexpr size_t INTERVAL_NAME_OFFSET = 9;
// The interval takes two bytes where the voltage takes one, so name and RSSI sit one byte later
// than in a battery report.
constexpr size_t INTERVAL_RSSI_OFFSET = 18;

// These keep the copies and reads below inside the report, since the decoder is given no length to
// check.
static_assert(BATTERY_NAME_OFFSET + BEACON_NAME_BYTES < BEACON_REPORT_SIZE);
static_assert(INTERVAL_NAME_OFFSET + BEACON_NAME_BYTES < BEACON_REPORT_SIZE);
static_assert(BATTERY_RSSI_OFFSET < BEACON_REPORT_SIZE && INTERVAL_RSSI_OFFSET < BEACON_REPORT_SIZE);

// Numbers in a report are little-endian.
uint32_t read_u32_le(const uint8_t* p)
{
    // The casts come before the shifts because a top byte of 0x80 or more would overflow a signed
    // int. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read_u16_le(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool decode_beacon_report(const uint8_t* report, BeaconReport* out)
{
    // The kind is settled first, because it decides how the bytes from 7 on are read.
    const uint8_t kind = report[REPORT_KIND_OFFSET];
    if (kind != REPORT_KIND_BATTERY && kind != REPORT_KIND_INTERVAL)
        return false;

    BeaconReport record{};  // every field not in the report stays zero, name[8] included
    record.report_kind = kind;
    record.serial_number = read_u32_le(report + REPORT_SERIAL_OFFSET);
    // The byte is a signed number: 0xEC, 236 unsigned, is -20 dBm.
    record.tx_level = static_cast<int8_t>(report[REPORT_TX_LEVEL_OFFSET]);
    if (kind == REPORT_KIND_BATTERY) {
        // The byte counts tenths of a volt: 30 gives 3.0.
        record.battery_voltage = static_cast<float>(report[BATTERY_VOLTAGE_OFFSET]) / BATTERY_TENTHS_PER_VOLT;
        std::memcpy(record.name, report + BATTERY_NAME_OFFSET, BEACON_NAME_BYTES);
        record.rssi = static_cast<int8_t>(report[BATTERY_RSSI_OFFSET]);
    } else {
        record.interval = read_u16_le(report + INTERVAL_OFFSET);
        std::memcpy(record.name, report + INTERVAL_NAME_OFFSET, BEACON_NAME_BYTES);
        record.rssi = static_cast<int8_t>(report[INTERVAL_RSSI_OFFSET]);
    }
    *out = record;
    return true;
}
