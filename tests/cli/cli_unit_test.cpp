// The tool's shared pieces: RFC 4180 CSV both ways, files as spreadsheet
// programs write them, the checks of numbers, the help text and options
// files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/batch_file.h"
#include "cli/csv.h"
#include "cli/help_text.h"
#include "cli/number_option.h"
#include "cli/options_file.h"
#include "cli/spreadsheet_text.h"

namespace {

using namespace std::string_literals;

// The second record is there to make the parser find where the first one ends, past a separator, a
// quote and a line break that all belong to field contents.
TEST(Csv, FieldsThatNeedQuotesRoundTrip)
{
    const std::vector<std::string> fields = {"plain", "with,comma", "with \"quote\"", "two\r\nlines", "", "Küche"};
    const std::string text = csv_record(fields) + csv_record({"a", "b"});
    // Only a field holding the separator, a quote or a line break gets quotes, and a quote inside
    // it is doubled. The empty field and the non-ASCII one stay bare, and CRLF ends the record.
    EXPECT_EQ("plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\r\nlines\",,Küche\r\n", csv_record(fields));
    const CsvParse parsed = parse_csv(text);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    // ASSERT and not EXPECT, because the lines below index rows[0] and rows[1]; with fewer rows
    // the test must stop here.
    ASSERT_EQ(2u, parsed.rows.size());
    EXPECT_EQ(fields, parsed.rows[0].fields);
    EXPECT_EQ(1, parsed.rows[0].line);
    EXPECT_EQ(3, parsed.rows[1].line);  // the quoted line break counts
}

TEST(Csv, MalformedRecordsNameTheirLine)
{
    // The four faults: a quote never closed, a quote inside an unquoted field, text after a
    // closing quote, and a doubled quote that is content and so leaves its field open. The
    // unclosed ones run to the end of the text, yet the line wanted is the one holding the bad
    // record: 2 in the first case, and 3 in the last, whose two leading empty lines count.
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

TEST(SpreadsheetText, EncodingsAsSpreadsheetProgramsWriteThem)
{
    const struct {
        std::string bytes;
        std::string utf8;  // expected text; empty when refused
        TextEncoding encoding;
        bool bom;
        const char* error_part;
    } cases[] = {
        {"serial\r\n", "serial\r\n", TextEncoding::UTF8, false, ""},
        {"\xEF\xBB\xBFserial,name\r\n1,K\xC3\xBC" "che", "serial,name\r\n1,K\xC3\xBC" "che", TextEncoding::UTF8,
         true, ""},  // Excel's "CSV UTF-8"
        {"serial;name\r\n1;K\xFC" "che\r\n2;\x80 \x9F", "serial;name\r\n1;K\xC3\xBC" "che\r\n2;\xE2\x82\xAC \xC5\xB8",
         TextEncoding::WINDOWS_1252, false, ""},  // Excel's plain "CSV"
        {"serial\n1\x81", "", TextEncoding::UTF8, false, "line 2: the byte 0x81 is neither UTF-8 nor Windows-1252"},
        {"\xFF\xFEs\0e\0", "", TextEncoding::UTF8, false, "UTF-16"},
        {std::string("s\0e\0r\0", 6), "", TextEncoding::UTF8, false, "NUL byte"},
        {"\xEF\xBB\xBFserial\n\xFC", "", TextEncoding::UTF8, false, "line 2: the byte 0xFC is not UTF-8"},
        // UTF-8 names and one byte an ANSI editor left: neither reading
        // holds for the whole file.
        {"serial,name\n1,K\xC3\xBC" "che\n2,B\xFCro\n", "", TextEncoding::UTF8, false,
         "line 3: the byte 0xFC is not UTF-8, but line 2 holds UTF-8 (\"\xC3\xBC\")"},
        {"serial,name\n1,\xE9t\xE9\n2,\xC2\x9B\n", "", TextEncoding::UTF8, false,
         "line 2: the byte 0xE9 is not UTF-8, but line 3 holds UTF-8 (\"\xEF\xBF\xBD\")"},  // C1 CSI shown safe
        // Windows-1252 whose letters never pair up as UTF-8 stays Windows-1252.
        {"serial;name\r\n1;Stra\xDF" "e\r\n2;\xC4rger \xA7\r\n", "serial;name\r\n1;Stra\xC3\x9F" "e\r\n2;\xC3\x84rger \xC2\xA7\r\n",
         TextEncoding::WINDOWS_1252, false, ""},
        {"PK\x03\x04\x14\0\0\0\0\0[Content_Types].xml xl/workbook.xml"s, "", TextEncoding::UTF8, false,
         "the file is an Excel workbook (.xlsx), not a CSV file"},
    };
    for (const auto& c : cases) {
        const DecodedText decoded = decode_spreadsheet_text(c.bytes);
        if (*c.error_part) {
            EXPECT_NE(std::string::npos, decoded.error.find(c.error_part)) << decoded.error;
            continue;
        }
        EXPECT_EQ("", decoded.error);
        EXPECT_EQ(c.utf8, decoded.utf8);
        EXPECT_EQ(c.encoding, decoded.encoding) << c.bytes;
        EXPECT_EQ(c.bom, decoded.had_bom);
    }
}

TEST(SpreadsheetText, WorkbooksByContentAndByName)
{
    std::string ods = "PK\x03\x04" + std::string(26, '\0') + "mimetypeapplication/vnd.oasis.opendocument.spreadsheetPK";
    const struct {
        std::string bytes;
        std::string name;
        const char* kind;  // "": text, not a workbook
    } cases[] = {
        {ods, "beacons.csv", "an OpenDocument spreadsheet (.ods)"},  // renamed: the content tells
        {"PK\x03\x04\x14\0[Content_Types].xml\0xl/worksheets/sheet1.xml"s, "-", "an Excel workbook (.xlsx)"},
        {"PK\x05\x06" + std::string(18, '\0'), "x", "a ZIP archive"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0"s, "old", "an Excel 97-2003 workbook (.xls)"},
        {"<?xml version=\"1.0\"?><office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"",
         "f", "(.fods)"},
        {"serial,name\r\n", "Beacons.XLSX", "an Excel workbook (.xlsx)"},  // by name
        {"", "beacons.ods", "an OpenDocument spreadsheet (.ods)"},
        {"serial,name\r\n", "beacons.csv", ""},
        {"serial\nPK\x03\x04", "beacons.txt", ""},  // a signature not at the start
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto kind = workbook_kind(c.bytes, c.name);
        if (*c.kind == 0) {
            EXPECT_FALSE(kind) << c.name << ": " << *kind;
        } else {
            ASSERT_TRUE(kind) << c.name;
            EXPECT_NE(std::string::npos, kind->find(c.kind)) << *kind;
        }
    }
}

TEST(SpreadsheetText, ExcelsSeparatorLine)
{
    const struct {
        std::string text;
        bool present;
        char separator;
        const char* error_part;
    } cases[] = {
        {"sep=;\r\nserial,name;tx\r\n", true, ';', ""},
        {"SEP=,\nserial;name\n", true, ',', ""},
        {"sep=\t\n", true, '\t', ""},
        {"sep=\\t\n", true, '\t', ""},            // written out
        {"sep=;;;;\r\n", true, ';', ""},           // saved again: empty cells follow
        {"\"sep=;\";;;\r\n", true, ';', ""},       // and quoted
        {"sep=;", true, ';', ""},                  // no line end
        {"sep=|\nserial|name\n", true, ',', "names a separator that is not read here"},
        {"sep=\nserial\n", true, ',', "names a separator"},
        {"sep=;x\n", true, ',', "names a separator"},
        {"serial,sep=;\n", false, ',', ""},
        {"separator\n", false, ',', ""},
    };
    for (const auto& c : cases) {
        const SeparatorLine found = separator_line(c.text);
        EXPECT_EQ(c.present, found.present) << c.text;
        if (*c.error_part) {
            EXPECT_NE(std::string::npos, found.error.find(c.error_part)) << c.text << ": " << found.error;
        } else {
            EXPECT_EQ("", found.error) << c.text;
            EXPECT_EQ(c.separator, found.separator) << c.text;
        }
    }
}

TEST(SpreadsheetText, SeparatorFromTheHeaderOnly)
{
    // The data row has four semicolons, but the header has only commas. In the next case two
    // semicolons outweigh one comma, and a header with no separator falls back to the comma.
    EXPECT_EQ(',', detect_separator("serial,name,tx\n1;2;3;4;5\n"));
    EXPECT_EQ(';', detect_separator("serial;name;tx,interval\r\n"));
    EXPECT_EQ('\t', detect_separator("serial\tname\n"));
    EXPECT_EQ(';', detect_separator("\"a,b\";serial\n"));  // quoted commas do not count
    EXPECT_EQ(',', detect_separator("serial\n1\n"));        // one column
}

TEST(Csv, SeparatorsAndBlanksAroundFields)
{
    // Blanks are dropped around plain fields and also between a closing quote and the separator. A
    // semicolon inside quotes is content, and the two at the end of the second row give two empty
    // fields.
    const CsvParse semicolons = parse_csv("serial; name ;\"Hall\"\"e\" ;x\r\n1;\"a;b\";;\n", ';');
    ASSERT_EQ("", semicolons.error);
    ASSERT_EQ(2u, semicolons.rows.size());
    EXPECT_EQ((std::vector<std::string>{"serial", "name", "Hall\"e", "x"}), semicolons.rows[0].fields);
    EXPECT_EQ((std::vector<std::string>{"1", "a;b", "", ""}), semicolons.rows[1].fields);
    // With tabs as separators, trimming must not swallow the tab itself: the middle field holds
    // one space and becomes empty, but it still counts as a column.
    const CsvParse tabs = parse_csv("serial\tname\n1\t \tx\n", '\t');
    ASSERT_EQ("", tabs.error);
    EXPECT_EQ((std::vector<std::string>{"1", "", "x"}), tabs.rows[1].fields);
    // What needs quotes depends on the separator in use: with a semicolon, "b;c" is quoted and
    // "d,e" is not.
    EXPECT_EQ("a;\"b;c\";d,e\r\n", csv_record({"a", "b;c", "d,e"}, ';'));
}

TEST(BatchFile, SpreadsheetRowsAreTakenAsMeant)
{
    // German Excel: Windows-1252, semicolons, CRLF, an empty row, a column
    // of notes, spaces after separators.
    BatchFile file;
    const std::vector<std::string> errors =
        read_batch("Serial;Name;TX;Interval;Raum\r\n100101; K\xFC" "che ;-10;10;Erdgeschoss\r\n;;;;\r\n"
                   "100102;;0;;\r\n",
                   &file);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(TextEncoding::WINDOWS_1252, file.encoding);
    EXPECT_EQ(';', file.separator);
    ASSERT_EQ(2u, file.rows.size());
    EXPECT_EQ("K\xC3\xBC" "che", *file.rows[0].request.name);
    EXPECT_EQ(0, std::memcmp("K\xFC" "che\0\0\0", file.rows[0].checked.name->data(), 8));
    EXPECT_EQ(4, file.rows[1].line);
    std::string notes;
    for (const std::string& note : file.notes)
        notes += note + "\n";
    EXPECT_NE(std::string::npos, notes.find("Windows-1252")) << notes;
    EXPECT_NE(std::string::npos, notes.find("\"Raum\" is not used")) << notes;

    // Excel's sep= line names the separator and is no row; lines keep
    // their numbers.
    BatchFile named;
    ASSERT_TRUE(read_batch("\xEF\xBB\xBFsep=;\r\nserial;name;tx\r\n100101;Hall, E1;0\r\n", &named).empty());
    EXPECT_EQ(';', named.separator);
    ASSERT_EQ(1u, named.rows.size());
    EXPECT_EQ(3, named.rows[0].line);
    EXPECT_EQ(0, std::memcmp("Hall, E1", named.rows[0].checked.name->data(), 8));
    BatchFile twice;
    const std::vector<std::string> twice_errors = read_batch("sep=,\nserial,serial\n1,2\n", &twice);
    ASSERT_FALSE(twice_errors.empty());
    EXPECT_EQ("line 2: column \"serial\" appears twice", twice_errors.front());

    const struct {
        std::string text;
        const char* error_part;
    } refused[] = {
        // A stray byte is placed as the spreadsheet shows it, with its
        // column's name, also in a column that is not used, after a
        // quoted line break and after a sep= line.
        {"serial,name,room\r\n1,K\xC3\xBC" "che,Erdgescho\xDF\r\n",
         "line 2, column 3 (\"room\"): the byte 0xDF is not UTF-8, but line 2 holds UTF-8"},
        {"sep=;\r\nserial;name;note\r\n1;B\xC3\xBCro;\"two\nlines\"\r\n2;x;caf\xE9\r\n",
         "line 5, column 3 (\"note\"): the byte 0xE9"},
        {"\xEF\xBB\xBFserial;name\r\n1;K\xFC" "che\r\n", "line 2, column 2 (\"name\"): the byte 0xFC is not UTF-8"},
        {"serial;name\r\n1;K\x81" "che\r\n", "line 2, column 2 (\"name\"): the byte 0x81 is neither"},
        {"serial,n\xC3\xA4me\xFC\r\n", "line 1, column 2: the byte 0xFC"},  // in the header: no name to give
        {"sep=|\r\nserial|name\r\n", "line 1: the separator line"},
        {"serial,name\n1,\"\x1b[2J\"\n", "line 2: name:"},
        {"\xFF\xFEs\0", "UTF-16"},
        {"serial,name\n1,A\n1,B\n", "listed twice"},
        {",,,\r\n,,,\r\n", "no header line"},
        {"name,tx\nA,0\n", "no \"serial\" column"},
    };
    for (const auto& c : refused) {
        BatchFile bad;
        const std::vector<std::string> found = read_batch(c.text, &bad);
        ASSERT_FALSE(found.empty()) << c.text;
        EXPECT_NE(std::string::npos, found.front().find(c.error_part)) << found.front();
        EXPECT_TRUE(bad.rows.empty());
    }
}

TEST(NumberOption, DecimalSensibleAndCapped)
{
    const NumberRule from_zero{"--min-interval", "seconds", 0, false, 3600, false};
    const struct {
        const char* text;
        const NumberRule* rule;
        double value;          // when accepted
        const char* problem;   // "": accepted without a note
    } cases[] = {
        {"010", &COUNT_RULE, 10, ""},
        {"1e3", &COUNT_RULE, 1000, ""},
        {"2.5", &FOR_SECONDS_RULE, 2.5, ""},
        {".5", &WAIT_SECONDS_RULE, 0.5, ""},
        {"1e10", &FOR_SECONDS_RULE, 365 * 86400.0, "note"},
        {"1e400", &FOR_SECONDS_RULE, 365 * 86400.0, "note"},
        {"99999999999999999999", &COUNT_RULE, 1e12, "note"},
        {"0", &COUNT_RULE, 0, "--count: \"0\" is too small; give a whole number of reports from 1"},
        {"0", &FOR_SECONDS_RULE, 0, "--for: \"0\" is too small; give a number of seconds above 0"},
        {"2.5", &COUNT_RULE, 0, "not a whole number"},
        {"nan", &FOR_SECONDS_RULE, 0, "--for: \"nan\" is not a decimal number"},
        {"inf", &WAIT_SECONDS_RULE, 0, "not a decimal number"},
        {"-1", &WAIT_SECONDS_RULE, 0, "not a decimal number"},
        {"0x10", &COUNT_RULE, 0, "not a decimal number"},
        {"", &COUNT_RULE, 0, "not a decimal number"},
        {" 5", &COUNT_RULE, 0, "not a decimal number"},
        {"1e", &COUNT_RULE, 0, "not a decimal number"},
        // Beyond a double at the small end: refused, never capped as large
        // nor taken as 0 where 0 is allowed.
        {"1e-400", &FOR_SECONDS_RULE, 0, "--for: \"1e-400\" is too small; give a number of seconds above 0"},
        {"1e-400", &COUNT_RULE, 0, "is too small"},
        {"0.0000001e-400", &WAIT_SECONDS_RULE, 0, "is too small"},
        {"1e-99999999999999999999", &WAIT_SECONDS_RULE, 0, "is too small"},
        {"1000e-400", &FOR_SECONDS_RULE, 0, "is too small"},
        {"0.001e400", &FOR_SECONDS_RULE, 365 * 86400.0, "note"},
        {"1e-5", &WAIT_SECONDS_RULE, 1e-5, ""},
        {"0e-400", &COUNT_RULE, 0, "is too small"},  // zero itself
        {"0e-400", &from_zero, 0, ""},
        {"1e-400", &from_zero, 0, "--min-interval: \"1e-400\" is too small"},
    };
    for (const auto& c : cases) {
        const NumberRead read = read_number(c.text, *c.rule);
        if (std::string(c.problem) == "note") {
            ASSERT_TRUE(read.note) << c.text;
            EXPECT_FALSE(read.error);
            EXPECT_EQ(c.value, read.value) << c.text;
        } else if (*c.problem == 0) {
            EXPECT_FALSE(read.error) << c.text << ": " << *read.error;
            EXPECT_FALSE(read.note) << c.text;
            EXPECT_EQ(c.value, read.value) << c.text;
        } else {
            ASSERT_TRUE(read.error) << c.text;
            EXPECT_NE(std::string::npos, read.error->find(c.problem)) << *read.error;
            EXPECT_LT(read.error->size(), 120u) << *read.error;
        }
    }
}

TEST(HelpText, LongLinesWrapUnderTheirDescription)
{
    // The description starts at column 30, and that is the indent its continuation lines must get.
    // With a width of 60, "Configure every beacon listed" ends at 59 and " in" would make 62, so
    // the break falls before "in".
    const std::string help =
        "Options:\n"
        "  --from TEXT                 Configure every beacon listed in this CSV file (- reads standard input)\n"
        "short line\n";
    const std::string wrapped = wrap_help(help, 60);
    std::istringstream lines(wrapped);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 60u) << line;
        all.push_back(line);
    }
    // Guards all[1] and all[2] below, and all.back(), which must not be called on an empty vector.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ("  --from TEXT                 Configure every beacon listed", all[1]);
    EXPECT_EQ(std::string(30, ' ') + "in this CSV file (- reads", all[2]);
    EXPECT_EQ("short line", all.back());
}

}  // namespace

// A service's options live in a file that the command line names: each line
// becomes the option it names, where --config stood, and a file the tool
// cannot use is refused with the file (and line) named.
class OptionsFile : public ::testing::Test {
protected:
    // Gives each test a directory of its own: the test's name in the path keeps one test's files
    // from another's. create_directories does not mind if the directory already exists.
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("morv-options-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Runs after a failed ASSERT too, and takes every file made by write() with it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Puts a file into the test's directory and returns its full path, ready to use as a --config
    // argument.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = (dir_ / name).string();
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(OptionsFile, LinesBecomeOptionsInPlace)
{
    // The lines cover a comment, an empty line, blanks around name and value, a stray CR, a
    // negative value, quotes that keep their inner blanks, and a bare word that becomes an option
    // without a value.
    const std::string path = write("publish-floor1.conf",
                                   "# the broker\n"
                                   "broker = mqtt://broker.example:1883\n"
                                   "\n"
                                   "  site=floor1  \r\n"
                                   "min-interval = -1\n"
                                   "name = \" two words \"\n"
                                   "keep-config\n");
    // Name and value are joined into one argument, so "-1" cannot be taken for an option of its
    // own. The file's options stand where --config stood, which leaves the --site given later on
    // the command line after the file's.
    const OptionsExpansion expanded = expand_options_files({"publish", "--config", path, "--site", "other"});
    EXPECT_EQ(expanded.error, "");
    EXPECT_EQ(expanded.args,
              (std::vector<std::string>{"publish", "--broker=mqtt://broker.example:1883", "--site=floor1",
                                        "--min-interval=-1", "--name= two words ", "--keep-config", "--site",
                                        "other"}));
    // The form with "=" works like the one with two arguments: "publish" and the five options from
    // the file make six.
    EXPECT_EQ(expand_options_files({"publish", "--config=" + path}).args.size(), 6u);
    // After "--" nothing is an option, --config included.
    EXPECT_EQ(expand_options_files({"configure", "--", "--config", path}).args,
              (std::vector<std::string>{"configure", "--", "--config", path}));
}

// Windows' Notepad saves "UTF-8" with a byte order mark before the first
// line: it is not part of the first option's name.
TEST_F(OptionsFile, ByteOrderMarkOfAWindowsEditorIsNoPartOfTheFirstLine)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* form;
        std::string text;
        std::vector<std::string> args;
    } cases[] = {
        {"LF", bom + "format = json\ncount = 1\n", {"monitor", "--format=json", "--count=1"}},
        {"CRLF", bom + "format = json\r\ncount = 1\r\n", {"monitor", "--format=json", "--count=1"}},
        {"a comment first", bom + "# floor 1\r\nformat = csv\r\n", {"monitor", "--format=csv"}},
        {"a flag alone", bom + "keep-config", {"monitor", "--keep-config"}},
    };
    for (const auto& c : cases) {
        const OptionsExpansion expanded = expand_options_files({"monitor", "--config", write("bom.conf", c.text)});
        EXPECT_EQ(expanded.error, "") << c.form;
        EXPECT_EQ(expanded.args, c.args) << c.form;
    }
    // Only before the first line: elsewhere it is a character of the name.
    const OptionsExpansion later =
        expand_options_files({"monitor", "--config", write("later.conf", "count = 1\n" + bom + "format = json\n")});
    EXPECT_NE(later.error.find("later.conf line 2"), std::string::npos) << later.error;
    // Windows' "Unicode" is told as such, not as a name of NUL bytes.
    const OptionsExpansion wide = expand_options_files(
        {"monitor", "--config", write("wide.conf", std::string("\xFF\xFE" "f\0o\0r\0=\0", 10))});
    EXPECT_NE(wide.error.find("wide.conf is UTF-16 text; save it as UTF-8"), std::string::npos) << wide.error;
}

TEST_F(OptionsFile, UnusableFilesAndLinesAreNamed)
{
    struct Case {
        std::vector<std::string> args;
        std::string error_part;
    };
    // This path is never written to, so reading it has to fail.
    const std::string missing = (dir_ / "missing.conf").string();
    // The write() calls run while this list is built, so every file exists before the loop starts.
    // In the "blank.conf" case the first line is good, which shows that the line number is counted
    // and not fixed at 1.
    const std::vector<Case> cases = {
        {{"publish", "--config", missing}, "cannot read the options file " + missing},
        {{"publish", "--config", dir_.string()}, "the options file " + dir_.string() + " is not a file"},
        {{"publish", "--config"}, "--config needs a file"},
        {{"publish", "--config", write("dashes.conf", "--broker = x\n")}, "dashes.conf line 1: \"--broker\""},
        {{"publish", "--config", write("blank.conf", "site = a\n = x\n")}, "blank.conf line 2"},
        {{"publish", "--config", write("nested.conf", "config = other.conf\n")}, "cannot name another"},
        {{"publish", "--config", write("spaced.conf", "min interval = 2\n")}, "\"min interval\" is not an option"},
    };
    for (const Case& c : cases) {
        const OptionsExpansion expanded = expand_options_files(c.args);
        // This also catches a case that is wrongly accepted: its error is empty, so the search
        // finds nothing.
        EXPECT_NE(expanded.error.find(c.error_part), std::string::npos) << expanded.error;
    }
}
