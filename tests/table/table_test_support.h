// Builders for beacon reports and records shared by the table tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "core/table/beacon_record.h"

namespace table_test {

using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;

inline void put_name(uint8_t* at, const char* name)
{
    // Up to 8 bytes, padded with NULs like the beacons do.
    std::memset(at, 0, BEACON_NAME_BYTES);
    // A name of eight or more characters fills the field and leaves no NUL, so the field cannot be
    // read as a C string.
    std::memcpy(at, name, std::min(std::strlen(name), BEACON_NAME_BYTES));
}

inline void put_serial(uint8_t* at, uint32_t serial)
{
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(serial >> (8 * i));
}

// The name takes bytes 8 to 15, byte 16 stays zero and the signal goes in byte 17. Signed values
// are stored as their two's complement byte, so -80 becomes 0xB0.
inline Report battery_report(uint32_t serial, int8_t tx, uint8_t tenths, const char* name, int8_t rssi)
{
    Report r{};
    r[1] = REPORT_KIND_BATTERY;
    put_serial(&r[2], serial);
    r[6] = static_cast<uint8_t>(tx);
    r[7] = tenths;
    put_name(&r[8], name);
    r[17] = static_cast<uint8_t>(rssi);
    return r;
}

// The two-byte interval, low byte first, moves the name and the signal one place further than in a
// battery report. 300 seconds gives 0x2C in byte 7 and 0x01 in byte 8.
inline Report interval_report(uint32_t serial, int8_t tx, uint16_t seconds, const char* name, int8_t rssi)
{
    Report r{};
    r[1] = REPORT_KIND_INTERVAL;
    put_serial(&r[2], serial);
    r[6] = static_cast<uint8_t>(tx);
    r[7] = static_cast<uint8_t>(seconds);
    r[8] = static_cast<uint8_t>(seconds >> 8);
    put_name(&r[9], name);
    r[18] = static_cast<uint8_t>(rssi);
    return r;
}

// Starts from a value-initialised record so that two built alike compare alike; tests then
// overwrite just the fields they care about.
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
    // Byte-sized fields are cast to int because a stream would print them as characters. Name
    // bytes are listed including their padding, so a difference after the first NUL still shows.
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
