// The tool's shared pieces: RFC 4180 CSV both ways, the report's JSON and
// CSV forms, and the checks of requested settings.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/beacon_output.h"
#include "cli/csv.h"
#include "cli/settings_check.h"
#include "cli/text.h"

namespace {

TEST(Csv, FieldsThatNeedQuotesRoundTrip)
{
    const std::vector<std::string> fields = {"plain", "with,comma", "with \"quote\"", "two\r\nlines", "", "Küche"};
    const std::string text = csv_record(fields) + csv_record({"a", "b"});
    EXPECT_EQ("plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\r\nlines\",,Küche\r\n", csv_record(fields));
    const CsvParse parsed = parse_csv(text);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_EQ(2u, parsed.rows.size());
    EXPECT_EQ(fields, parsed.rows[0].fields);
    EXPECT_EQ(1, parsed.rows[0].line);
    EXPECT_EQ(3, parsed.rows[1].line);  // the quoted line break counts
}

TEST(Csv, MalformedRecordsNameTheirLine)
{
    const struct {
        const char* text;
        int line;
    } cases[] = {{"a,b\nc,\"open\n", 2}, {"a,b\nc,d\"e\n", 2}, {"a\n\"x\"y,z\n", 2}, {"\n\na,\"b\"\"\n", 3}};
    for (const auto& c : cases) {
        const CsvParse parsed = parse_csv(c.text);
        EXPECT_FALSE(parsed.error.empty()) << c.text;
        EXPECT_EQ(c.line, parsed.error_line) << c.text;
    }
    const CsvParse lf_only = parse_csv("serial,name\n1,\n\n2,B");  // LF, an empty line, no final line end
    ASSERT_TRUE(lf_only.error.empty());
    ASSERT_EQ(3u, lf_only.rows.size());
    EXPECT_EQ((std::vector<std::string>{"1", ""}), lf_only.rows[1].fields);
    EXPECT_EQ(4, lf_only.rows[2].line);
}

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

TEST(SettingsCheck, EveryFieldNamesItsRange)
{
    const struct {
        SettingsRequest request;
        const char* message_part;  // empty: the request is good
    } cases[] = {
        {{"100101", "Kitchen1", "-30", "4"}, ""},
        {{"100101", "Küche", "5", "99"}, ""},
        {{"100101", std::nullopt, std::nullopt, std::nullopt}, ""},
        {{"100101", "", "", ""}, ""},  // empty cells keep the beacon's own
        {{"4294967295", std::nullopt, "0", std::nullopt}, ""},
        {{"4294967296", std::nullopt, "0", std::nullopt}, "serial: \"4294967296\" is not a serial number; allowed: a decimal number 0-4294967295"},
        {{"-1", std::nullopt, "0", std::nullopt}, "serial:"},
        {{"", std::nullopt, "0", std::nullopt}, "serial:"},
        {{"100101", "Kitchen12", std::nullopt, std::nullopt}, "name: \"Kitchen12\" has 9 characters; at most 8 are allowed"},
        {{"100101", "K\xC3\xBC" "chenTür", std::nullopt, std::nullopt}, "name:"},
        {{"100101", "\xE2\x82\xAC", std::nullopt, std::nullopt}, "outside ISO 8859-1"},
        {{"100101", "\xC3", std::nullopt, std::nullopt}, "outside ISO 8859-1"},  // cut UTF-8
        {{"100101", std::nullopt, "3", std::nullopt}, "tx: \"3\" is not a TX level of the beacons; allowed: 5, 0, -10, -20, -30 (dBm)"},
        {{"100101", std::nullopt, "0x5", std::nullopt}, "tx:"},
        {{"100101", std::nullopt, std::nullopt, "3"}, "interval: \"3\" is outside 4-99 (whole seconds)"},
        {{"100101", std::nullopt, std::nullopt, "100"}, "interval:"},
        {{"100101", std::nullopt, std::nullopt, " 10"}, "interval:"},
    };
    for (const auto& c : cases) {
        CheckedSettings checked;
        const auto error = check_settings(c.request, &checked);
        if (*c.message_part == 0) {
            EXPECT_FALSE(error) << c.request.serial << ": " << *error;
        } else {
            ASSERT_TRUE(error) << c.message_part;
            EXPECT_NE(std::string::npos, error->find(c.message_part)) << *error;
        }
    }
}

TEST(SettingsCheck, FillsWhatWasNotGivenFromTheLatestReport)
{
    CheckedSettings checked;
    ASSERT_FALSE(check_settings({"4000000000", std::nullopt, "5", std::nullopt}, &checked));
    const BeaconReport latest = report(REPORT_KIND_INTERVAL);
    const BeaconSettings settings = fill_settings(checked, latest);
    EXPECT_EQ(4000000000u, settings.serial_number);
    EXPECT_EQ(0, std::memcmp(settings.name, latest.name, BEACON_NAME_BYTES));
    EXPECT_EQ(99, settings.interval);
    EXPECT_EQ(5, settings.tx_level);
    EXPECT_FALSE(report_shows_settings(latest, settings));
    BeaconReport after = latest;
    after.tx_level = 5;
    EXPECT_TRUE(report_shows_settings(after, settings));

    EXPECT_TRUE(check_configurable(report(REPORT_KIND_BATTERY)));
    EXPECT_FALSE(check_configurable(report(REPORT_KIND_INTERVAL)));
}

}  // namespace
