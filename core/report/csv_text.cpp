/*
 * Builds CSV text in layers: fields are quoted as needed, joined into records, and records follow
 * the header to make a file. One style goes through all of it, so header and reports share a
 * separator.
 */
#include "core/report/csv_text.h"

#include "core/report/beacon_output.h"

std::string csv_field(const std::string& text, char separator)
{
    // The separator counts too: 1,5 needs quotes in a comma file but not in a semicolon one.
    if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos)
        return text;
    // A field reading say "hi" is written as "say ""hi""".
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

std::string beacon_csv_file_start(const CsvStyle& style)
{
    return (style.byte_order_mark ? std::string(UTF8_BOM) : std::string()) +
           csv_record(beacon_csv_header(), style.separator);
}

std::string beacon_csv_file(const std::vector<TimedReport>& reports, const CsvStyle& style)
{
    std::string text = beacon_csv_file_start(style);
    for (const TimedReport& timed : reports)
        text += csv_record(beacon_csv_fields(timed.report, timed.heard_at), style.separator);
    return text;
}
