/*
 * Turns one decoded beacon report into a JSON object or a row of CSV cells. The report's kind
 * decides which measured value appears: JSON leaves the other kind's key out, CSV keeps its column
 * with an empty cell. The CSV header and the cells are two separate lists matched by position
 * alone, so a column added, moved or removed in one must change in the other too.
 */
#include "core/report/beacon_output.h"

#include <cmath>
#include <cstdio>
#include <chrono>

#include "core/text/beacon_name.h"

const char* report_kind_name(const BeaconReport& report)
{
    return report.report_kind == REPORT_KIND_BATTERY ? "battery" : "interval";
}

// A float 3.1 widened to double is about 3.0999999; times 10 it rounds to 31, and 31 / 10 prints
// as 3.1.
double battery_volts(const BeaconReport& report)
{
    // The float holds tenths / 10; print the tenths, not the float's tail.
    return std::round(static_cast<double>(report.battery_voltage) * 10.0) / 10.0;
}

nlohmann::ordered_json beacon_report_json(const BeaconReport& report, WallClock::time_point heard_at)
{
    // Keys in the order a reader expects them, not sorted.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["time"] = iso8601_ms(heard_at);
    object["serial"] = report.serial_number;
    object["name"] = beacon_name_utf8(report.name, BEACON_NAME_BYTES);
    object["kind"] = report_kind_name(report);
    if (report.report_kind == REPORT_KIND_BATTERY)
        object["battery_v"] = battery_volts(report);
    else
        object["interval_s"] = report.interval;
    object["tx_dbm"] = report.tx_level;
    object["rssi_dbm"] = report.rssi;
    return object;
}

const std::vector<std::string>& beacon_csv_header()
{
    static const std::vector<std::string> header = {"time",      "serial", "name",   "kind",
                                                    "interval_s", "battery_v", "tx_dbm", "rssi_dbm"};
    return header;
}

std::vector<std::string> beacon_csv_fields(const BeaconReport& report, WallClock::time_point heard_at)
{
    const bool battery = report.report_kind == REPORT_KIND_BATTERY;
    // Stays empty for an interval report, which gives the empty battery_v cell.
    char volts[16] = "";
    if (battery)
        std::snprintf(volts, sizeof volts, "%.1f", battery_volts(report));
    return {iso8601_ms(heard_at),
            std::to_string(report.serial_number),
            beacon_name_safe(report.name, BEACON_NAME_BYTES),
            report_kind_name(report),
            battery ? std::string() : std::to_string(report.interval),
            volts,
            std::to_string(report.tx_level),
            std::to_string(report.rssi)};
}
