// A report's machine forms: its JSON object and CSV fields, the time as
// ISO 8601 with milliseconds, and no name as "".
#include <gtest/gtest.h>

#include <cstring>

#include "core/report/beacon_output.h"
#include "tests/core/sample_report.h"

namespace {

TEST(BeaconOutput, JsonAndCsvForms)
{
    const WallClock::time_point at{std::chrono::milliseconds(1781602877123)};
    EXPECT_EQ("2026-06-16T09:41:17.123Z", iso8601_ms(at));
    EXPECT_EQ("{\"time\":\"2026-06-16T09:41:17.123Z\",\"serial\":4000000000,\"name\":\"Küche\",\"kind\":\"interval\","
              "\"interval_s\":99,\"tx_dbm\":-10,\"rssi_dbm\":-128}",
              beacon_report_json(sample_report(REPORT_KIND_INTERVAL), at).dump());
    // The sample holds 29 / 10.0f, and a float widened to double would be about 2.9000000954.
    // Exact equality with 2.9 therefore asks for a value rounded to the tenth.
    EXPECT_EQ(2.9, beacon_report_json(sample_report(REPORT_KIND_BATTERY), at)["battery_v"].get<double>());
    // The interval's field stays empty but present, so the columns after it do not shift.
    EXPECT_EQ((std::vector<std::string>{"2026-06-16T09:41:17.123Z", "4000000000", "Küche", "battery", "", "2.9", "-10",
                                        "-128"}),
              beacon_csv_fields(sample_report(REPORT_KIND_BATTERY), at));
    BeaconReport unnamed = sample_report(REPORT_KIND_INTERVAL);
    // Overwrites all eight name bytes, since seven 0xFF and another byte would still be a name.
    std::memset(unnamed.name, 0xFF, BEACON_NAME_BYTES);
    EXPECT_EQ("", beacon_report_json(unnamed, at)["name"].get<std::string>());
}

}  // namespace
