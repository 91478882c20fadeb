// The CSV files the window writes: the list's file in each spreadsheet
// style, and the recording of reports, including a disk that takes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/report/csv_text.h"
#include "core/report/report_recorder.h"
#include "report_bytes.h"

namespace {

// gtest's ASSERT macros need a void function, so a failed decode is only recorded here and the
// caller gets a zeroed report.
BeaconReport decoded(const report_bytes::Report& bytes)
{
    BeaconReport report{};
    EXPECT_TRUE(decode_beacon_report(bytes.data(), &report));
    return report;
}

// Milliseconds since the Unix epoch, which is 2023-11-14T22:13:20.123Z. The odd 123 shows whether
// the fraction of a second reaches the file.
const WallClock::time_point HEARD = WallClock::time_point(std::chrono::milliseconds(1'700'000'000'123));

// Binary mode keeps the \r\n line ends as written. A file that cannot be opened reads as "", just
// like an empty one.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StyleCase {
    // Also becomes the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char* what;
    CsvStyle style;
    const char* expected;
};

class BeaconCsvFileTest : public testing::TestWithParam<StyleCase> {};

// Quoting depends on the separator in use: "a,b;c" is quoted in the comma and semicolon styles but
// stands bare in the tab style. A value the report kind lacks leaves its column empty, so both
// kinds share one header.
TEST_P(BeaconCsvFileTest, WritesTheMonitorsHeaderAndFieldsInTheStyle)
{
    const StyleCase& c = GetParam();
    // A name with each style's separator in it must stay one field.
    const std::vector<TimedReport> reports = {
        {decoded(report_bytes::interval_report(1001, "a,b;c", 8, -4, -61)), HEARD},
        {decoded(report_bytes::battery_report(1002, "BAT", 29, 0, -70)), HEARD},
    };
    EXPECT_EQ(beacon_csv_file(reports, c.style), c.expected);
}

// The second style member asks for a byte order mark, the bytes EF BB BF ahead of the header. The
// battery's 29 tenths appear as 2.9.
INSTANTIATE_TEST_SUITE_P(
    Styles, BeaconCsvFileTest,
    testing::Values(
        StyleCase{"Comma", {',', false},
                  "time,serial,name,kind,interval_s,battery_v,tx_dbm,rssi_dbm\r\n"
                  "2023-11-14T22:13:20.123Z,1001,\"a,b;c\",interval,8,,-4,-61\r\n"
                  "2023-11-14T22:13:20.123Z,1002,BAT,battery,,2.9,0,-70\r\n"},
        StyleCase{"ExcelSemicolonWithBom", {';', true},
                  "\xEF\xBB\xBFtime;serial;name;kind;interval_s;battery_v;tx_dbm;rssi_dbm\r\n"
                  "2023-11-14T22:13:20.123Z;1001;\"a,b;c\";interval;8;;-4;-61\r\n"
                  "2023-11-14T22:13:20.123Z;1002;BAT;battery;;2.9;0;-70\r\n"},
        StyleCase{"Tab", {'\t', false},
                  "time\tserial\tname\tkind\tinterval_s\tbattery_v\ttx_dbm\trssi_dbm\r\n"
                  "2023-11-14T22:13:20.123Z\t1001\ta,b;c\tinterval\t8\t\t-4\t-61\r\n"
                  "2023-11-14T22:13:20.123Z\t1002\tBAT\tbattery\t\t2.9\t0\t-70\r\n"}),
    [](const testing::TestParamInfo<StyleCase>& info) { return info.param.what; });

class ReportRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/morv-recorder-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/reports.csv";
    }
    void TearDown() override
    {
        // The file goes first, because rmdir removes only an empty folder. In tests that never
        // create the file this call fails without harm.
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }

    std::string folder;
    std::string path;
};

TEST_F(ReportRecorderTest, ReportsReachTheFileOnFlushAndTheFileIsWholeAfterStop)
{
    ReportRecorder recorder;
    // An empty string means success; otherwise start, flush and stop return the reason as text.
    ASSERT_EQ(recorder.start(path, CsvStyle{}), "");
    ASSERT_TRUE(recorder.recording());
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    // Even the header is held back until the first flush.
    EXPECT_EQ(read_file(path), "") << "nothing before the batch's flush";
    EXPECT_EQ(recorder.flush(), "");
    const std::string header = "time,serial,name,kind,interval_s,battery_v,tx_dbm,rssi_dbm\r\n";
    const std::string first = "2023-11-14T22:13:20.123Z,7,ONE,interval,5,,0,-50\r\n";
    EXPECT_EQ(read_file(path), header + first);
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -51)), HEARD);
    // No flush comes before this, so stop itself must write out the second report.
    EXPECT_EQ(recorder.stop(), "");
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(read_file(path), header + first + "2023-11-14T22:13:20.123Z,7,ONE,interval,5,,0,-51\r\n");
    // Still readable after stop, and the header line is not counted.
    EXPECT_EQ(recorder.reports_written(), 2u);
}

TEST_F(ReportRecorderTest, AFullDiskEndsTheRecordingWithTheSystemsReason)
{
    // /dev/full opens, and refuses every write with ENOSPC, as a full disk.
    ReportRecorder recorder;
    // Starting succeeds because opening does; the refusal shows only when flush writes.
    ASSERT_EQ(recorder.start("/dev/full", CsvStyle{}), "");
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    // The failing flush hands over the reason once and ends the recording itself, with no call to
    // stop.
    EXPECT_EQ(recorder.flush(), "No space left on device");
    EXPECT_FALSE(recorder.recording());
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    EXPECT_EQ(recorder.flush(), "") << "an ended recording takes nothing more and reports nothing more";
}

TEST_F(ReportRecorderTest, AFileThatCannotBeCreatedIsSaidAtOnce)
{
    ReportRecorder recorder;
    // start does not create missing folders, and the reason is the system's own text.
    EXPECT_EQ(recorder.start(folder + "/no/such/folder/reports.csv", CsvStyle{}), "No such file or directory");
    EXPECT_FALSE(recorder.recording());
}

}  // namespace
