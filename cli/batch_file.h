// A batch file of beacons to configure, read and checked: the rows, and how
// the file was written, so that the results can be written the same way.
#pragma once

#include <string>
#include <vector>

#include "core/settings/settings_check.h"
#include "cli/spreadsheet_text.h"

struct BatchRow {
    int line = 0;  // line in the batch file; 0 for the command line
    SettingsRequest request;
    CheckedSettings checked;
};

// A batch file as read: its rows, and how it was written (so that the
// results file can be written the same way).
struct BatchFile {
    std::vector<BatchRow> rows;
    TextEncoding encoding = TextEncoding::UTF8;
    bool had_bom = false;
    char separator = ',';
    std::vector<std::string> notes;  // what was taken as it came, for standard error
};

// Reads a batch file as spreadsheet programs write it: UTF-8 (with or
// without a byte order mark) or Windows-1252; fields separated by commas,
// semicolons or tabs, found from the header; a header naming the columns
// serial, name, tx and interval (any order and case; serial required;
// other columns are left out, with a note); spaces around cells dropped;
// rows with every cell empty skipped. Checks every row; returns one message
// per fault ("line 4: tx: ..."), none when every row is good (`file` then
// filled).
std::vector<std::string> read_batch(const std::string& bytes, BatchFile* file);
