// Builders for beacon reports and records shared by the table tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "core/table/beacon_record.h"
#include "report_bytes.h"

namespace table_test {

using report_bytes::Report;

inline void put_name(uint8_t* at, const char* name)
{
    // Up to 8 bytes, padded with NULs like the beacons do.
    std::memset(at, 0, BEACON_NAME_BYTES);
    std::memcpy(at, name, std::min(std::strlen(name), BEACON_NAME_BYTES));
}

// The shared report layouts, in this file's order of arguments.
inline Report battery_report(uint32_t serial, int8_t tx, uint8_t tenths, const char* name, int8_t rssi)
{
    return report_bytes::battery_report(serial, name, tenths, tx, rssi);
}

inline Report interval_report(uint32_t serial, int8_t tx, uint16_t seconds, const char* name, int8_t rssi)
{
    return report_bytes::interval_report(serial, name, seconds, tx, rssi);
}

inline BeaconRecord make_record(uint32_t serial, uint32_t number, const char* name = "")
{
    BeaconRecord r{};
    r.serial_number = serial;
    r.number = number;
    put_name(r.name, name);
    r.report_kind = REPORT_KIND_INTERVAL;
    r.mark = MARK_FRESH;
    r.packet_count = 1;
    return r;
}

// Every field, for readable comparisons of whole records.
inline std::string describe(const BeaconRecord& r)
{
    std::ostringstream out;
    out << "serial=" << r.serial_number << " interval=" << r.interval << " tx=" << int(r.tx_level) << " name=[";
    for (const uint8_t b : r.name)
        out << ' ' << int(b);
    out << " ] rssi=" << int(r.rssi) << " kind=" << int(r.report_kind) << " volts=" << r.battery_voltage
        << " age=" << r.age << " packets=" << r.packet_count << " mark=" << int(r.mark)
        << " countdown=" << r.config_countdown << " number=" << r.number;
    return out.str();
}

}  // namespace table_test
