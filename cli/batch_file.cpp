#include "cli/batch_file.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "cli/csv.h"
#include "core/text/safe_text.h"

namespace {

// The order is fixed: read_batch takes name, tx and interval from index[1], index[2] and index[3].
// The names are in lower case because header cells are lowered before they are compared.
const char* const BATCH_COLUMNS[] = {"serial", "name", "tx", "interval"};
constexpr size_t SERIAL_COLUMN = 0;

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string quoted(const std::string& text)
{
    return "\"" + terminal_safe(text) + "\"";
}

// Column index of each of BATCH_COLUMNS in the header, -1 when absent.
// Columns of other names are what a spreadsheet keeps beside (a room, a
// note): left out, with a note.
std::vector<std::string> header_errors(const std::vector<std::string>& header, int line, int* index,
                                       std::vector<std::string>* notes)
{
    const std::string where = "line " + std::to_string(line) + ": ";
    std::vector<std::string> errors;
    for (size_t c = 0; c < std::size(BATCH_COLUMNS); ++c)
        index[c] = -1;
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string name = lower(header[i]);
        const auto known = std::find(std::begin(BATCH_COLUMNS), std::end(BATCH_COLUMNS), name);
        if (known == std::end(BATCH_COLUMNS)) {
            notes->push_back("column " + std::to_string(i + 1) + " " +
                             (header[i].empty() ? std::string("(no name)") : quoted(header[i])) +
                             " is not used (the columns used are serial, name, tx, interval)");
            continue;
        }
        const size_t c = static_cast<size_t>(known - std::begin(BATCH_COLUMNS));
        if (index[c] >= 0)
            errors.push_back(where + "column \"" + name + "\" appears twice");
        index[c] = static_cast<int>(i);
    }
    if (index[SERIAL_COLUMN] < 0)
        errors.push_back(where + "the header has no \"serial\" column (header: serial,name,tx,interval; found " +
                         quoted(header.empty() ? std::string() : header.front()) + (header.size() > 1 ? ", ..." : "") +
                         ")");
    return errors;
}

// Tells a column the file lacks (no value) from an empty cell (an empty string). The index must
// lie within the row, which read_batch ensures by comparing the row's width with the header's
// first.
std::optional<std::string> cell(const std::vector<std::string>& fields, int index)
{
    if (index < 0)
        return std::nullopt;
    return fields[static_cast<size_t>(index)];
}

bool all_empty(const std::vector<std::string>& fields)
{
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

// Spreadsheets keep spaces a user typed around a value; a name, a number or
// a serial never starts or ends with one.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    // Text of blanks only has no first character to start from, and substr would throw on npos.
    // Otherwise "  12 " has its first character at 2 and its last at 3, which gives "12".
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The separator a file's first line names ("sep=;"), or the one that
// separates its header; `text` loses the "sep=" line but keeps its line end,
// so that lines keep their numbers.
char take_separator(std::string* text)
{
    const SeparatorLine named = separator_line(*text);
    if (!named.present)
        return detect_separator(*text);
    text->erase(0, named.length);
    return named.separator;
}

// A decoding error at one byte, placed as a spreadsheet shows it: the line
// and the column, with the column's name from the header. The separators,
// quotes and header names are ASCII, so the bytes can be read as they are.
std::string placed_error(const std::string& bytes, const DecodedText& decoded)
{
    const std::string body = decoded.had_bom ? bytes.substr(sizeof UTF8_BOM - 1) : bytes;
    std::string rows = body;
    const char separator = separator_line(body).error.empty() ? take_separator(&rows) : ',';
    const CsvPlace place = csv_place(body, decoded.error_at, separator);
    std::string where = "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
    const CsvParse parsed = parse_csv(rows, separator);
    if (!parsed.rows.empty() && place.line > parsed.rows.front().line) {
        const std::vector<std::string>& header = parsed.rows.front().fields;
        const size_t column = static_cast<size_t>(place.column - 1);
        if (column < header.size() && !trimmed(header[column]).empty())
            where += " (" + quoted(trimmed(header[column])) + ")";
    }
    return where + ": " + decoded.error_detail;
}

}  // namespace

std::vector<std::string> read_batch(const std::string& bytes, BatchFile* file)
{
    std::vector<std::string> errors;
    const DecodedText decoded = decode_spreadsheet_text(bytes);
    if (!decoded.error.empty()) {
        errors.push_back(decoded.error_at == std::string::npos ? decoded.error : placed_error(bytes, decoded));
        return errors;
    }
    BatchFile read;
    read.encoding = decoded.encoding;
    read.had_bom = decoded.had_bom;
    std::string text = decoded.utf8;
    const SeparatorLine named = separator_line(text);
    if (!named.error.empty()) {
        errors.push_back(named.error);
        return errors;
    }
    read.separator = take_separator(&text);
    const CsvParse parsed = parse_csv(text, read.separator);
    if (!parsed.error.empty())
        errors.push_back("line " + std::to_string(parsed.error_line) + ": malformed CSV: " + parsed.error);
    std::vector<CsvRow> records;
    for (const CsvRow& row : parsed.rows) {
        CsvRow kept = row;
        for (std::string& field : kept.fields)
            field = trimmed(field);
        // Spreadsheets write the empty rows of a sheet as ",,,".
        if (!all_empty(kept.fields))
            records.push_back(std::move(kept));
    }
    if (records.empty()) {
        errors.push_back("no header line (serial,name,tx,interval)");
        return errors;
    }
    read.notes.push_back(std::string("read as ") + encoding_name(read.encoding) +
                         (decoded.had_bom ? " with a byte order mark" : "") +
                         (read.encoding == TextEncoding::WINDOWS_1252 ? " (the file is not valid UTF-8)" : "") +
                         ", fields separated by " + separator_name(read.separator) + "s" +
                         (named.present ? " (named by its sep= line)" : ""));
    int index[std::size(BATCH_COLUMNS)];
    const std::vector<std::string> header =
        header_errors(records.front().fields, records.front().line, index, &read.notes);
    errors.insert(errors.end(), header.begin(), header.end());
    if (!header.empty())
        return errors;

    const size_t columns = records.front().fields.size();
    std::set<uint32_t> serials;
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRow& csv = records[r];
        const std::string where = "line " + std::to_string(csv.line) + ": ";
        if (csv.fields.size() != columns) {
            errors.push_back(where + "malformed row: " + std::to_string(csv.fields.size()) + " fields, the header has " +
                             std::to_string(columns));
            continue;
        }
        BatchRow row;
        row.line = csv.line;
        row.request = {csv.fields[static_cast<size_t>(index[SERIAL_COLUMN])], cell(csv.fields, index[1]),
                       cell(csv.fields, index[2]), cell(csv.fields, index[3])};
        if (const auto error = check_settings(row.request, &row.checked)) {
            errors.push_back(where + *error);
            continue;
        }
        if (!serials.insert(row.checked.serial).second) {
            errors.push_back(where + "serial: " + row.request.serial + " is listed twice");
            continue;
        }
        read.rows.push_back(row);
    }
    if (read.rows.empty() && errors.empty())
        errors.push_back("no beacon rows after the header");
    if (errors.empty())
        *file = std::move(read);
    else
        file->notes = std::move(read.notes);
    return errors;
}
