// RFC 4180 CSV: fields separated by commas, records by CRLF (a bare LF is
// taken too when reading); a field holding the separator, a quote or a line
// break is quoted, quotes inside doubled. Spreadsheet programs use a
// semicolon or a tab in place of the comma too; every function takes it.
#pragma once

#include <string>
#include <vector>

// One field as written: quoted only when it has to be.
std::string csv_field(const std::string& text, char separator = ',');

// A record's fields joined by the separator, ended by CRLF.
std::string csv_record(const std::vector<std::string>& fields, char separator = ',');

struct CsvRow {
    int line = 0;  // line of the file where the record starts, from 1
    std::vector<std::string> fields;
};

struct CsvParse {
    std::vector<CsvRow> rows;
    std::string error;  // empty when the whole text was well formed
    int error_line = 0;
};

// Reads every record of `text`. Stops at the first malformed one (a quote
// inside an unquoted field, text after a closing quote, an unclosed quote)
// with its line in `error_line`. A last line without its line end counts;
// empty lines are skipped. Spaces (and tabs, unless they separate) around a
// field are not part of it, also around a quoted one, as spreadsheet
// programs take them.
CsvParse parse_csv(const std::string& text, char separator = ',');
