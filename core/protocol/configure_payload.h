// The configure command's payload: one beacon's name, sending interval and
// TX level, addressed by its serial number. Plain data, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/protocol/beacon_report.h"
#include "core/protocol/protocol.h"

// What a beacon can be set to: one of these TX levels (dBm, in the order
// front ends offer them) and a sending interval of whole seconds within the
// range. Every front end checks a request against these before sending.
inline constexpr int8_t BEACON_TX_LEVELS_DBM[] = {5, 0, -10, -20, -30};
inline constexpr size_t BEACON_TX_LEVEL_COUNT = std::size(BEACON_TX_LEVELS_DBM);
inline constexpr int BEACON_INTERVAL_MIN_S = 4;
inline constexpr int BEACON_INTERVAL_MAX_S = 99;

// What a configure command sets. Taken from a report (or a table record,
// which begins with one) by the converting constructor, so a beacon can be
// sent the settings it reported.
struct BeaconSettings {
    uint32_t serial_number = 0;
    uint8_t name[BEACON_NAME_BYTES] = {};  // as sent: shorter names end with a NUL
    uint16_t interval = 0;                 // seconds
    int8_t tx_level = 0;                   // dBm

    BeaconSettings() = default;
    BeaconSettings(const BeaconReport& report);  // NOLINT: implicit on purpose
};

// Writes the 16-byte configure payload (CMD_CONFIGURE_BEACON first; interval
// and serial number most significant byte first, unlike the reports).
void build_configure_payload(const BeaconSettings& settings, uint8_t payload[CONFIG_PAYLOAD_SIZE]);
