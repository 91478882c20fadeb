// A report's machine forms: its JSON object and CSV fields, the time as
// ISO 8601 with milliseconds, and no name as "".
#include <gtest/gtest.h>

#include <cstring>

#include "core/report/beacon_output.h"

namespace {

BeaconReport report(uint8_t kind)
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

TEST(BeaconOutput, JsonAndCsvForms)
{
    const WallClock::time_point at{std::chrono::milliseconds(1781602877123)};
    EXPECT_EQ("2026-06-16T09:41:17.123Z", iso8601_ms(at));
    EXPECT_EQ("{\"time\":\"2026-06-16T09:41:17.123Z\",\"serial\":4000000000,\"name\":\"Küche\",\"kind\":\"interval\","
              "\"interval_s\":99,\"tx_dbm\":-10,\"rssi_dbm\":-128}",
              beacon_report_json(report(REPORT_KIND_INTERVAL), at).dump());
    EXPECT_EQ(2.9, beacon_report_json(report(REPORT_KIND_BATTERY), at)["battery_v"].get<double>());
    EXPECT_EQ((std::vector<std::string>{"2026-06-16T09:41:17.123Z", "4000000000", "Küche", "battery", "", "2.9", "-10",
                                        "-128"}),
              beacon_csv_fields(report(REPORT_KIND_BATTERY), at));
    BeaconReport unnamed = report(REPORT_KIND_INTERVAL);
    std::memset(unnamed.name, 0xFF, BEACON_NAME_BYTES);
    EXPECT_EQ("", beacon_report_json(unnamed, at)["name"].get<std::string>());
}

}  // namespace
