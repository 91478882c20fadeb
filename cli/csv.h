// Reading RFC 4180 CSV (a bare LF is taken too as a record's end); writing
// is the core's (core/report/csv_text.h).
#pragma once

#include <string>
#include <vector>

#include "core/report/csv_text.h"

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

// Where byte `offset` of `text` lies, as parse_csv counts: the line of the
// file and the field of its record, both from 1.
struct CsvPlace {
    int line = 1;
    int column = 1;
};
CsvPlace csv_place(const std::string& text, size_t offset, char separator = ',');
