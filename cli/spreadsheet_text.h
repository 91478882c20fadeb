// Text files as spreadsheet programs write them: a byte order mark or none,
// UTF-8 or (Excel's plain "CSV") Windows-1252, fields separated by commas,
// semicolons (most European Excel versions) or tabs. Read into UTF-8 with
// what was found, so that a reply can be written the same way.
#pragma once

#include <string>

#include "core/report/csv_text.h"  // UTF8_BOM

enum class TextEncoding { UTF8, WINDOWS_1252 };

// "UTF-8" or "Windows-1252".
const char* encoding_name(TextEncoding encoding);

struct DecodedText {
    std::string utf8;  // the text without its byte order mark
    TextEncoding encoding = TextEncoding::UTF8;
    bool had_bom = false;
    std::string error;  // empty when the text could be read
};

// UTF-8 when the bytes are valid UTF-8 (a UTF-8 byte order mark is dropped),
// else Windows-1252. A UTF-16 or UTF-32 file, or bytes that are neither
// encoding, give an error naming the encoding problem and where it is.
DecodedText decode_spreadsheet_text(const std::string& bytes);

// The first of ',' ';' '\t' that separates the fields of the first line,
// counting only outside quotes: the one found most often there; ',' when
// none is (a file with one column).
char detect_separator(const std::string& text);

// "comma", "semicolon" or "tab".
const char* separator_name(char separator);
