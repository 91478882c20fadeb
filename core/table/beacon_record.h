// One beacon of the table: what its last report said, and what the table
// keeps besides (age, packet count, mark, countdown, arrival number). Plain
// data, copied by value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/beacon_report.h"

constexpr size_t MAX_BEACONS = 30;

constexpr char16_t MARK_FRESH = u'+';
constexpr char16_t MARK_FADING = u'-';
constexpr char16_t MARK_STALE = u' ';

// The report's fields come first (serial number, interval, TX level, name,
// RSSI, kind, battery voltage); a report decoded into a record leaves the
// table's own fields alone.
struct BeaconRecord : BeaconReport {
    uint32_t age;             // ageing ticks since the last report
    uint32_t packet_count;    // reports since the beacon was listed
    char16_t mark;            // MARK_FRESH, MARK_FADING or MARK_STALE
    int32_t config_countdown; // configuration-cycle ticks until the next send
    uint32_t number;          // arrival number, 1 .. record count
};
