// RFC 4180 CSV as every front end writes it: fields separated by commas,
// records by CRLF; a field holding the separator, a quote or a line break is
// quoted, quotes inside doubled. Spreadsheet programs use a semicolon or a
// tab in place of the comma too; every function takes it.
#pragma once

#include <string>
#include <vector>

#include "core/protocol/beacon_report.h"
#include "core/text/clock_text.h"

// One field as written: quoted only when it has to be.
std::string csv_field(const std::string& text, char separator = ',');

// A record's fields joined by the separator, ended by CRLF.
std::string csv_record(const std::vector<std::string>& fields, char separator = ',');

// The UTF-8 byte order mark, for files that spreadsheet programs should
// read as UTF-8 (Excel takes a file without one for its ANSI code page).
inline constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

// How a CSV file is written for the spreadsheet program that reads it.
struct CsvStyle {
    char separator = ',';
    bool byte_order_mark = false;
};

// The start of a file of beacon reports: the byte order mark when asked
// for, then the header line.
std::string beacon_csv_file_start(const CsvStyle& style);

// A report and when it was heard.
struct TimedReport {
    BeaconReport report;
    WallClock::time_point heard_at;
};

// A whole file of reports, one record each, in the order given.
std::string beacon_csv_file(const std::vector<TimedReport>& reports, const CsvStyle& style);
