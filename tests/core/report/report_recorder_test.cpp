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

BeaconReport decoded(const report_bytes::Report& bytes)
{
    BeaconReport report{};
    // Does not stop the test, since ASSERT needs a function returning void; after a failed decode
    // the zeroed report goes on to the caller.
    EXPECT_TRUE(decode_beacon_report(bytes.data(), &report));
    return report;
}

// 2023-11-14T22:13:20.123Z, the time in each expected row; the odd milliseconds show that they are
// kept.
const WallClock::time_point HEARD = WallClock::time_point(std::chrono::milliseconds(1'700'000'000'123));

std::string read_file(const std::string& path)
{
    // Binary keeps the CR LF line ends as written. A file that cannot be opened reads as an empty
    // text, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StyleCase {
    // Also the test's name in the output, so it holds letters and digits alone; GoogleTest takes
    // no blanks or punctuation there.
    const char* what;
    CsvStyle style;
    const char* expected;
};

class BeaconCsvFileTest : public testing::TestWithParam<StyleCase> {};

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

// The name a,b;c holds two separators at once: it is quoted under comma and semicolon and left
// bare under tab, where neither splits a field. Each row leaves the value its kind does not have
// empty, so both kinds fit one header. The style's second value puts the byte order mark in front.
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

// Names as anything that transmits may choose them: a formula, a number, a
// terminal's title sequence. Every file makes the controls safe; a file for
// a spreadsheet guards the formulas as text and leaves the numbers the
// program writes (TX, RSSI, volts) as numbers.
class HostileNameCsvTest : public testing::TestWithParam<StyleCase> {};

TEST_P(HostileNameCsvTest, ControlsAreMadeSafeAndASpreadsheetComputesNothing)
{
    const StyleCase& c = GetParam();
    // Names of at most eight bytes, as the field holds no more: @SUM(A1) and the title sequence
    // fill it.
    const std::vector<TimedReport> reports = {
        {decoded(report_bytes::interval_report(1, "=1+2", 8, -10, -52)), HEARD},
        {decoded(report_bytes::interval_report(2, "@SUM(A1)", 8, 0, -61)), HEARD},
        {decoded(report_bytes::interval_report(3, "-8", 8, 0, -61)), HEARD},
        {decoded(report_bytes::interval_report(4, "\x1b]0;PWN\x07", 8, 0, -61)), HEARD},
        {decoded(report_bytes::battery_report(5, "+\x9b" "2J", 31, -20, -70)), HEARD},
    };
    const std::string text = beacon_csv_file(reports, c.style);
    // Drops the header, and with it the byte order mark, up to the first line end, so the expected
    // texts hold just the rows.
    EXPECT_EQ(text.substr(text.find("\r\n") + 2), c.expected);
}

// The style's third value turns on the spreadsheet guard. It puts an apostrophe before =, @, - and
// + and quotes the field, while TX -10 stays a bare number. With a semicolon it also writes 31
// tenths of a volt as 3,1. Row 4 starts with U+FFFD and needs no apostrophe; its quotes under
// semicolon come from the ; in the name, so under tab it has none.
INSTANTIATE_TEST_SUITE_P(
    Styles, HostileNameCsvTest,
    testing::Values(
        // For machines: names as heard but for their controls.
        StyleCase{"Comma", {',', false},
                  "2023-11-14T22:13:20.123Z,1,=1+2,interval,8,,-10,-52\r\n"
                  "2023-11-14T22:13:20.123Z,2,@SUM(A1),interval,8,,0,-61\r\n"
                  "2023-11-14T22:13:20.123Z,3,-8,interval,8,,0,-61\r\n"
                  "2023-11-14T22:13:20.123Z,4,\xEF\xBF\xBD]0;PWN\xEF\xBF\xBD,interval,8,,0,-61\r\n"
                  "2023-11-14T22:13:20.123Z,5,+\xEF\xBF\xBD" "2J,battery,,3.1,-20,-70\r\n"},
        StyleCase{"ExcelSemicolon", {';', true, true},
                  "2023-11-14T22:13:20.123Z;1;\"'=1+2\";interval;8;;-10;-52\r\n"
                  "2023-11-14T22:13:20.123Z;2;\"'@SUM(A1)\";interval;8;;0;-61\r\n"
                  "2023-11-14T22:13:20.123Z;3;\"'-8\";interval;8;;0;-61\r\n"
                  "2023-11-14T22:13:20.123Z;4;\"\xEF\xBF\xBD]0;PWN\xEF\xBF\xBD\";interval;8;;0;-61\r\n"
                  "2023-11-14T22:13:20.123Z;5;\"'+\xEF\xBF\xBD" "2J\";battery;;3,1;-20;-70\r\n"},
        // A spreadsheet with a tab or comma keeps the decimal point.
        StyleCase{"SpreadsheetTab", {'\t', false, true},
                  "2023-11-14T22:13:20.123Z\t1\t\"'=1+2\"\tinterval\t8\t\t-10\t-52\r\n"
                  "2023-11-14T22:13:20.123Z\t2\t\"'@SUM(A1)\"\tinterval\t8\t\t0\t-61\r\n"
                  "2023-11-14T22:13:20.123Z\t3\t\"'-8\"\tinterval\t8\t\t0\t-61\r\n"
                  "2023-11-14T22:13:20.123Z\t4\t\xEF\xBF\xBD]0;PWN\xEF\xBF\xBD\tinterval\t8\t\t0\t-61\r\n"
                  "2023-11-14T22:13:20.123Z\t5\t\"'+\xEF\xBF\xBD" "2J\"\tbattery\t\t3.1\t-20\t-70\r\n"}),
    [](const testing::TestParamInfo<StyleCase>& info) { return info.param.what; });

TEST(SpreadsheetCell, TextThatWouldBeAFormulaIsGuardedAndNumbersWrittenByAUserStayNumbers)
{
    const struct {
        std::string text;
        std::string as_text;   // spreadsheet_text_field
        std::string as_value;  // spreadsheet_value_field
    } cases[] = {
        {"BEACON01", "BEACON01", "BEACON01"},
        {"", "", ""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\"", "\"'+1\""},
        {"-8", "\"'-8\"", "-8"},
        {"-2.5", "\"'-2.5\"", "-2.5"},
        {"-2.", "\"'-2.\"", "\"'-2.\""},
        {"-", "\"'-\"", "\"'-\""},
        {"-1+2", "\"'-1+2\"", "\"'-1+2\""},
        {"@cmd", "\"'@cmd\"", "\"'@cmd\""},
        {"\t=1", "\"'\t=1\"", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\"", "\"'\r=1\""},
        {"a=1", "a=1", "a=1"},
        {"10", "10", "10"},
        {"x;y", "\"x;y\"", "\"x;y\""},
    };
    // The two differ just for a complete negative number: -8 and -2.5 stay numbers as values and
    // are guarded as text. -2. and -1+2 are no such number, and +1 is guarded both ways. Quotes
    // inside a guarded field are doubled, and x;y is quoted without an apostrophe for its
    // separator alone.
    for (const auto& c : cases) {
        EXPECT_EQ(c.as_text, spreadsheet_text_field(c.text, ';')) << c.text;
        EXPECT_EQ(c.as_value, spreadsheet_value_field(c.text, ';')) << c.text;
    }
}

class ReportRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to the literal, because mkdtemp writes the folder's name over
        // the X's.
        char dir[] = "/tmp/morv-recorder-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/reports.csv";
    }
    void TearDown() override
    {
        // The file goes first, since rmdir takes an empty folder only. A test that made no file
        // leaves remove nothing to do, and its result is not looked at.
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }

    std::string folder;
    std::string path;
};

TEST_F(ReportRecorderTest, ReportsReachTheFileOnFlushAndTheFileIsWholeAfterStop)
{
    ReportRecorder recorder;
    ASSERT_EQ(recorder.start(path, CsvStyle{}), "");
    ASSERT_TRUE(recorder.recording());
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    // Even the header waits for the first flush.
    EXPECT_EQ(read_file(path), "") << "nothing before the batch's flush";
    EXPECT_EQ(recorder.flush(), "");
    const std::string header = "time,serial,name,kind,interval_s,battery_v,tx_dbm,rssi_dbm\r\n";
    const std::string first = "2023-11-14T22:13:20.123Z,7,ONE,interval,5,,0,-50\r\n";
    EXPECT_EQ(read_file(path), header + first);
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -51)), HEARD);
    // No flush came after the second report, so stop has to write it out itself.
    EXPECT_EQ(recorder.stop(), "");
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(read_file(path), header + first + "2023-11-14T22:13:20.123Z,7,ONE,interval,5,,0,-51\r\n");
    EXPECT_EQ(recorder.reports_written(), 2u);
}

TEST_F(ReportRecorderTest, AFullDiskEndsTheRecordingWithTheSystemsReason)
{
    // /dev/full opens, and refuses every write with ENOSPC, as a full disk.
    ReportRecorder recorder;
    // Opening succeeds and nothing is written yet, so the failure shows up at the flush.
    ASSERT_EQ(recorder.start("/dev/full", CsvStyle{}), "");
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    EXPECT_EQ(recorder.flush(), "No space left on device");
    EXPECT_FALSE(recorder.recording());
    recorder.add(decoded(report_bytes::interval_report(7, "ONE", 5, 0, -50)), HEARD);
    EXPECT_EQ(recorder.flush(), "") << "an ended recording takes nothing more and reports nothing more";
}

TEST_F(ReportRecorderTest, AFileThatCannotBeCreatedIsSaidAtOnce)
{
    ReportRecorder recorder;
    // The temporary folder exists but the ones below it do not, and start does not create them.
    EXPECT_EQ(recorder.start(folder + "/no/such/folder/reports.csv", CsvStyle{}), "No such file or directory");
    EXPECT_FALSE(recorder.recording());
}

}  // namespace
