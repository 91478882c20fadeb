// A beacon as the dongle reports it: the record the beacon table keeps, and
// the decoding of the 19-byte beacon report. Plain data, no locks, no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"

constexpr size_t MAX_BEACONS = 30;
constexpr uint8_t REPORT_KIND_BATTERY = 3;
constexpr uint8_t REPORT_KIND_INTERVAL = 4;
constexpr size_t BEACON_NAME_BYTES = 8;

constexpr char16_t MARK_FRESH = u'+';
constexpr char16_t MARK_FADING = u'-';
constexpr char16_t MARK_STALE = u' ';

// One beacon of the table; copied by value. Field order is fixed.
struct BeaconRecord {
    uint32_t serial_number;   // the table's key
    uint16_t interval;        // seconds, from an interval report; 0 after a battery report
    int8_t tx_level;
    uint8_t name[BEACON_NAME_BYTES + 1];  // 8 report bytes and a NUL; 8 x 0xFF: no name
    int8_t rssi;
    uint8_t report_kind;      // REPORT_KIND_BATTERY or REPORT_KIND_INTERVAL
    float battery_voltage;    // volts, from a battery report; 0 after an interval report
    uint32_t age;             // ageing ticks since the last report
    uint32_t packet_count;    // reports since the beacon was listed
    char16_t mark;            // MARK_FRESH, MARK_FADING or MARK_STALE
    int32_t config_countdown; // configuration-cycle ticks until the next send
    uint32_t number;          // arrival number, 1 .. record count
};

// Decodes a beacon report (BEACON_REPORT_SIZE bytes) into a record whose
// other fields are zero. False, with *out untouched, when the report is of
// neither known kind.
bool decode_beacon_report(const uint8_t* report, BeaconRecord* out);

// The 16-byte configure payload for a record's serial number, name, interval
// and TX level (interval and serial number most significant byte first).
void build_configure_payload(const BeaconRecord& record, uint8_t payload[CONFIG_PAYLOAD_SIZE]);

// Sends a record's name, interval and TX level to the beacon with its serial
// number through the dongle. Blocks up to the command's three attempts, less
// when the link learns that no answer can come (no connection, a failed read
// or write, shutdown). True when the dongle acknowledged.
bool link_configure_beacon(BeaconRecord record);

