// Text files as spreadsheet programs write them: a byte order mark or none,
// UTF-8 or (Excel's plain "CSV") Windows-1252, fields separated by commas,
// semicolons (most European Excel versions) or tabs. Read into UTF-8 with
// what was found, so that a reply can be written the same way.
#pragma once

#include <optional>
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
    // For an error at one byte: its offset in the bytes after the byte
    // order mark, and the error without "line N: " (so that a reader that
    // knows the fields can say which column); npos and "" otherwise.
    size_t error_at = std::string::npos;
    std::string error_detail;
};

// UTF-8 when the bytes are valid UTF-8 (a UTF-8 byte order mark is dropped),
// else Windows-1252 when they hold no multi-byte UTF-8 at all. A UTF-16 or
// UTF-32 file, a workbook, bytes that are neither encoding, and a file that
// mixes the two (UTF-8 names with a byte an ANSI editor left) give an error
// naming the encoding problem and where it is: taken as Windows-1252, the
// UTF-8 names would be sent garbled ("KÃ¼che").
DecodedText decode_spreadsheet_text(const std::string& bytes);

// "UTF-16" or "UTF-32" when `bytes` start with that encoding's byte order
// mark (as Windows' "Unicode" saves), else empty.
std::string wide_text_encoding(const std::string& bytes);

// What kind of workbook `bytes` are (or, where the content does not say,
// the file name `name`): "an Excel workbook (.xlsx)"; nothing for text.
// Recognised by content: the ZIP archive of .xlsx and .ods, the compound
// file of .xls (and of password-protected workbooks), the XML of .fods;
// by name: those file endings.
std::optional<std::string> workbook_kind(const std::string& bytes, const std::string& name = "");

// The message for a workbook given where a CSV file is wanted.
std::string workbook_message(const std::string& kind);

// Excel's "sep=;" first line: it names the separator and is not a row.
struct SeparatorLine {
    bool present = false;
    char separator = ',';
    size_t length = 0;   // of the line without its line end
    std::string error;   // a "sep=" line naming a separator not read here
};
SeparatorLine separator_line(const std::string& text);

// The first of ',' ';' '\t' that separates the fields of the first line,
// counting only outside quotes: the one found most often there; ',' when
// none is (a file with one column).
char detect_separator(const std::string& text);

// "comma", "semicolon" or "tab".
const char* separator_name(char separator);
