// RFC 4180 CSV: fields separated by commas, records by CRLF (a bare LF is
// taken too when reading); a field holding a comma, a quote or a line break
// is quoted, quotes inside doubled.
#pragma once

#include <string>
#include <vector>

// One field as written: quoted only when it has to be.
std::string csv_field(const std::string& text);

// A record's fields joined by commas, ended by CRLF.
std::string csv_record(const std::vector<std::string>& fields);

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
// empty lines are skipped.
CsvParse parse_csv(const std::string& text);
