/*
 * Builds CSV text in layers: a cell, a record of cells, a file of records. csv_record escapes its
 * fields itself, while csv_joined_record expects cells already escaped; beacon_csv_record needs
 * the second, because it picks the escaping column by column. The style passed down decides the
 * separator, the guarding of names and the decimal sign.
 */
#include "core/report/csv_text.h"

#include <string_view>

#include "core/report/beacon_output.h"

std::string csv_field(const std::string& text, char separator, bool always_quoted)
{
    // The separator in use counts, not the comma as such: "3,1" is quoted in a comma file and left
    // bare in a semicolon file.
    if (!always_quoted && text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_record(const std::vector<std::string>& fields, char separator)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += separator;
        out += csv_field(fields[i], separator);
    }
    return out + "\r\n";
}

// Nothing is escaped here: a raw text holding the separator would shift the columns after it.
std::string csv_joined_record(const std::vector<std::string>& written_fields, char separator)
{
    std::string out;
    for (size_t i = 0; i < written_fields.size(); ++i) {
        if (i > 0)
            out += separator;
        out += written_fields[i];
    }
    return out + "\r\n";
}

bool spreadsheet_takes_as_formula(const std::string& text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string spreadsheet_text_field(const std::string& text, char separator)
{
    if (!spreadsheet_takes_as_formula(text))
        return csv_field(text, separator);
    return csv_field("'" + text, separator, true);
}

namespace {

// "-8", "12", "2.5": what a spreadsheet reads as a number and nothing else.
bool plain_decimal_number(const std::string& text)
{
    // A lone "-" is not skipped as a sign, so the loop meets it and refuses it.
    size_t i = text.size() > 1 && text.front() == '-' ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.' && !point && digits > 0)
            point = true;
        else
            return false;
    }
    // Refuses "5." and also the empty text, where the digit count stops the test before back() is
    // called.
    return digits > 0 && text.back() != '.';
}

}  // namespace

std::string spreadsheet_value_field(const std::string& text, char separator)
{
    // The number test has to come first: "-8" starts like a formula and would get an apostrophe,
    // while "-8+1" is no plain number and does get one.
    return plain_decimal_number(text) ? csv_field(text, separator) : spreadsheet_text_field(text, separator);
}

std::string csv_decimal(const std::string& number, const CsvStyle& style)
{
    std::string out = number;
    if (style.spreadsheet && style.separator == ';')
        for (char& c : out)
            if (c == '.')
                c = ',';
    return out;
}

std::string beacon_csv_record(const BeaconReport& report, WallClock::time_point heard_at, const CsvStyle& style)
{
    std::vector<std::string> fields = beacon_csv_fields(report, heard_at);
    std::vector<std::string> written;
    written.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& column = beacon_csv_header()[i];
        // Only the name is guarded. The TX level and RSSI may start with a minus sign, and
        // guarding them would turn numbers into text.
        if (column == "name" && style.spreadsheet)
            written.push_back(spreadsheet_text_field(fields[i], style.separator));
        else if (column == "battery_v")
            written.push_back(csv_field(csv_decimal(fields[i], style), style.separator));
        else
            written.push_back(csv_field(fields[i], style.separator));
    }
    return csv_joined_record(written, style.separator);
}

std::string beacon_csv_file_start(const CsvStyle& style)
{
    return (style.byte_order_mark ? std::string(UTF8_BOM) : std::string()) +
           csv_record(beacon_csv_header(), style.separator);
}

std::string beacon_csv_file(const std::vector<TimedReport>& reports, const CsvStyle& style)
{
    // With no reports the result is still a valid file holding just the header line.
    std::string text = beacon_csv_file_start(style);
    for (const TimedReport& timed : reports)
        text += beacon_csv_record(timed.report, timed.heard_at, style);
    return text;
}
