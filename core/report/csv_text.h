// RFC 4180 CSV as every front end writes it: fields separated by commas,
// records by CRLF; a field holding the separator, a quote or a line break is
// quoted, quotes inside doubled. Spreadsheet programs use a semicolon or a
// tab in place of the comma too; every function takes it.
#pragma once

#include <string>
#include <vector>

#include "core/protocol/beacon_report.h"
#include "core/text/clock_text.h"

// One field as written: quoted only when it has to be, or always.
std::string csv_field(const std::string& text, char separator = ',', bool always_quoted = false);

// A record's fields joined by the separator, ended by CRLF.
std::string csv_record(const std::vector<std::string>& fields, char separator = ',');

// Fields already written (csv_field, spreadsheet_text_field) joined by the
// separator, ended by CRLF.
std::string csv_joined_record(const std::vector<std::string>& written_fields, char separator = ',');

// True when a spreadsheet program would take a cell starting like `text`
// for a formula: '=', '+', '-' or '@' first, or TAB or CR first (which
// some programs skip before looking).
bool spreadsheet_takes_as_formula(const std::string& text);

// A text cell (a name, a message) for a file a spreadsheet opens: one that
// would be taken for a formula gets an apostrophe first and is quoted, so
// it is shown as the text it is and never computed. Numbers the program
// writes itself (an RSSI of -52) are not text cells and stay numbers.
std::string spreadsheet_text_field(const std::string& text, char separator);

// The same for a cell that holds what a user wrote for a number: left as
// it is when it reads as a plain decimal number ("-8", "2.5"), guarded as
// text otherwise.
std::string spreadsheet_value_field(const std::string& text, char separator);

// The UTF-8 byte order mark, for files that spreadsheet programs should
// read as UTF-8 (Excel takes a file without one for its ANSI code page).
inline constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

// How a CSV file is written for the spreadsheet program that reads it.
struct CsvStyle {
    char separator = ',';
    bool byte_order_mark = false;
    // For a spreadsheet a person opens (`--excel`, the window's files):
    // text cells that would be taken for a formula are guarded, and with
    // the semicolon (a German Excel) decimals are written with a comma.
    bool spreadsheet = false;
};

// A number with a decimal point ("3.1") as the style writes it: "3,1" for
// a spreadsheet with the semicolon separator.
std::string csv_decimal(const std::string& number, const CsvStyle& style);

// The start of a file of beacon reports: the byte order mark when asked
// for, then the header line.
std::string beacon_csv_file_start(const CsvStyle& style);

// A report and when it was heard.
struct TimedReport {
    BeaconReport report;
    WallClock::time_point heard_at;
};

// One report's record (beacon_csv_fields), written in the style.
std::string beacon_csv_record(const BeaconReport& report, WallClock::time_point heard_at, const CsvStyle& style);

// A whole file of reports, one record each, in the order given.
std::string beacon_csv_file(const std::vector<TimedReport>& reports, const CsvStyle& style);
