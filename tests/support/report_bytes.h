// Beacon reports as the dongle passes them on, byte by byte, for tests.
// Written out here from the report layouts rather than taken from the
// decoder, so that a test checks the decoder against them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/protocol/beacon_report.h"
#include "core/protocol/protocol.h"

namespace report_bytes {

using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;

namespace detail {

// Kind, serial number (little-endian) and TX level: the same in both kinds.
inline Report header(uint8_t kind, uint32_t serial, int8_t tx_level)
{
    Report r{};
    r[1] = kind;
    for (int k = 0; k < 4; ++k)
        r[2 + k] = static_cast<uint8_t>(serial >> (8 * k));
    r[6] = static_cast<uint8_t>(tx_level);
    return r;
}

// The name's bytes from `offset`, at most BEACON_NAME_BYTES; the rest 0.
inline void put_name(Report& r, size_t offset, const std::string& name)
{
    for (size_t k = 0; k < name.size() && k < BEACON_NAME_BYTES; ++k)
        r[offset + k] = static_cast<uint8_t>(name[k]);
}

}  // namespace detail

inline Report interval_report(uint32_t serial, const std::string& name, uint16_t interval, int8_t tx_level,
                              int8_t rssi)
{
    Report r = detail::header(REPORT_KIND_INTERVAL, serial, tx_level);
    r[7] = static_cast<uint8_t>(interval & 0xFF);
    r[8] = static_cast<uint8_t>(interval >> 8);
    detail::put_name(r, 9, name);
    r[18] = static_cast<uint8_t>(rssi);
    return r;
}

inline Report battery_report(uint32_t serial, const std::string& name, uint8_t tenths, int8_t tx_level,
                             int8_t rssi)
{
    Report r = detail::header(REPORT_KIND_BATTERY, serial, tx_level);
    r[7] = tenths;
    detail::put_name(r, 8, name);
    r[17] = static_cast<uint8_t>(rssi);
    return r;
}

}  // namespace report_bytes
