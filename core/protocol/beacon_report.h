// A beacon report as the dongle passes it on: the 19 bytes after the type
// byte of a FRAME_BEACON_REPORT, and what they say once decoded. Plain data,
// no locks, no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/protocol.h"

constexpr uint8_t REPORT_KIND_BATTERY = 3;
constexpr uint8_t REPORT_KIND_INTERVAL = 4;
constexpr size_t BEACON_NAME_BYTES = 8;
// A name is ISO 8859-1 text, one byte a character: at most
// BEACON_NAME_MAX_CHARS characters, none above BEACON_NAME_MAX_CODE. Eight
// BEACON_NO_NAME_BYTE bytes say the beacon has no name. Read and written
// as text only through core/text/beacon_name.h.
constexpr size_t BEACON_NAME_MAX_CHARS = BEACON_NAME_BYTES;
constexpr uint32_t BEACON_NAME_MAX_CODE = 0xFF;
constexpr uint8_t BEACON_NO_NAME_BYTE = 0xFF;

// What one report says about its beacon. Field order is fixed: the beacon
// table's record begins with these fields.
struct BeaconReport {
    uint32_t serial_number;   // the beacon's serial number
    uint16_t interval;        // seconds, from an interval report; 0 after a battery report
    int8_t tx_level;          // dBm
    uint8_t name[BEACON_NAME_BYTES + 1];  // 8 report bytes and a NUL; 8 x 0xFF: no name
    int8_t rssi;              // dBm
    uint8_t report_kind;      // REPORT_KIND_BATTERY or REPORT_KIND_INTERVAL
    float battery_voltage;    // volts, from a battery report; 0 after an interval report
};

// Decodes a beacon report (BEACON_REPORT_SIZE bytes). False, with *out
// untouched, when the report is of neither known kind; otherwise every field
// of *out is written (the name's ninth byte 0).
bool decode_beacon_report(const uint8_t* report, BeaconReport* out);
