// A beacon report at the edges of its fields, for the core's tests of what
// is made of a report: a serial number above 2^31, the lowest RSSI, a name
// outside ASCII ("Küche" in ISO 8859-1), and the kind's own value.
#pragma once

#include <cstring>

#include "core/protocol/beacon_report.h"

inline BeaconReport sample_report(uint8_t kind)
{
    BeaconReport r{};
    r.serial_number = 4000000000u;
    r.report_kind = kind;
    r.tx_level = -10;
    r.rssi = -128;
    std::memcpy(r.name, "K\xFC" "che", 5);
    if (kind == REPORT_KIND_BATTERY)
        r.battery_voltage = 29 / 10.0f;
    else
        r.interval = 99;
    return r;
}
