// Row texts of the beacon list and the copied text.
#include "core/table/row_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#include "core/text/beacon_name.h"

namespace {

// Room for one copied row: eight separators, a full name and numbers.
constexpr size_t ROW_TEXT_RESERVE = 96;
constexpr size_t SERIAL_DIGITS = 8;        // "%08u"
constexpr size_t PACKET_COUNT_WIDTH = 9;   // "%-9u"

// Texts built here are plain ASCII until names join them: each byte becomes
// the wide character with the same code. Widened on the stack and appended
// in one piece, so a row's text costs one allocation rather than one per
// piece, and no character is written twice.
void append_bytes(std::wstring& out, const char* text, size_t length)
{
    wchar_t wide[32];
    while (length > 0) {
        const size_t piece = std::min(length, std::size(wide));
        for (size_t i = 0; i < piece; ++i)
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
        out.append(wide, piece);
        text += piece;
        length -= piece;
    }
}

// The decimal digits of `value` ("%u", "%i", "%d"), with zeros in front up
// to `zero_width` digits for an unsigned value ("%08u"). Returns the number
// of characters appended.
template <typename T>
size_t append_decimal(std::wstring& out, T value, size_t zero_width = 0)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = static_cast<size_t>(result.ptr - buffer);
    const size_t zeros = length < zero_width ? zero_width - length : 0;
    if (zeros > 0)
        out.append(zeros, L'0');
    append_bytes(out, buffer, length);
    return zeros + length;
}

// "%1.1f", always with a decimal point whatever the C locale says.
void append_one_decimal(std::wstring& out, float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec == std::errc())
        append_bytes(out, buffer, static_cast<size_t>(result.ptr - buffer));
}

void append_voltage(std::wstring& out, float volts)
{
    out += L"----/";
    append_one_decimal(out, volts);
    out += L'V';
}

// "%us/----"
void append_interval(std::wstring& out, uint16_t seconds)
{
    append_decimal(out, static_cast<unsigned>(seconds));
    out += L"s/----";
}

void append_name(std::wstring& out, const BeaconRecord& record)
{
    const std::string name = beacon_name_latin1(record.name, sizeof record.name);
    append_bytes(out, name.data(), name.size());
}

template <typename T>
std::wstring decimal_text(T value, size_t zero_width = 0)
{
    std::wstring text;
    append_decimal(text, value, zero_width);
    return text;
}

std::wstring mark_text(const BeaconRecord& record)
{
    return std::wstring(1, static_cast<wchar_t>(record.mark));
}

// The dongle passes any name byte on; a line end or a tab in a name would
// split the copied row or add a field to it.
void append_copied_name(std::wstring& out, const BeaconRecord& record)
{
    const size_t at = out.size();
    append_name(out, record);
    for (size_t i = at; i < out.size(); ++i)
        if (is_beacon_name_control(static_cast<uint32_t>(out[i])))
            out[i] = COPY_REPLACEMENT_CHARACTER;
}

}  // namespace

std::wstring beacon_name_text(const BeaconRecord& record)
{
    std::wstring text;
    append_name(text, record);
    return text;
}

std::wstring beacon_cell_text(const BeaconRecord& record, int column)
{
    switch (column) {
    case COLUMN_NUMBER:
        return decimal_text(static_cast<unsigned>(record.number));
    case COLUMN_NAME:
        return beacon_name_text(record);
    case COLUMN_SERIAL:
        return decimal_text(static_cast<unsigned>(record.serial_number), SERIAL_DIGITS);
    case COLUMN_INTERVAL_BATTERY: {
        // The list shows a zero voltage as 0.0 V; only the copied text says "Low!".
        std::wstring text;
        if (record.report_kind == REPORT_KIND_BATTERY)
            append_voltage(text, record.battery_voltage);
        else
            append_interval(text, record.interval);
        return text;
    }
    case COLUMN_TX_LEVEL:
        return decimal_text(static_cast<int>(record.tx_level));
    case COLUMN_RSSI:
        return decimal_text(static_cast<int>(record.rssi));
    case COLUMN_PACKET_COUNT:
        return decimal_text(static_cast<unsigned>(record.packet_count));
    case COLUMN_MARK:
        return mark_text(record);
    default:
        return {};
    }
}

std::array<std::wstring, BEACON_COLUMN_COUNT> beacon_row_cells(const BeaconRecord& record)
{
    std::array<std::wstring, BEACON_COLUMN_COUNT> cells;
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
        cells[static_cast<size_t>(column)] = beacon_cell_text(record, column);
    return cells;
}

RgbColour beacon_row_colour(const BeaconRecord& record)
{
    if (record.mark == MARK_FRESH)
        return ROW_FRESH_COLOUR;
    if (record.mark == MARK_FADING)
        return ROW_FADING_COLOUR;
    return ROW_STALE_COLOUR;
}

bool beacon_row_bold(const BeaconRecord& record)
{
    return record.report_kind != REPORT_KIND_BATTERY;
}

namespace {

// One row's copied text, appended to `text`.
void append_row_text(std::wstring& text, const BeaconRecord& record, int row)
{
    append_decimal(text, row + 1);
    text += COPY_SEPARATOR;
    append_copied_name(text, record);
    text += COPY_SEPARATOR;
    append_decimal(text, static_cast<unsigned>(record.serial_number), SERIAL_DIGITS);
    text += COPY_SEPARATOR;
    if (record.report_kind != REPORT_KIND_BATTERY)
        append_interval(text, record.interval);
    else if (record.battery_voltage == 0.0f)
        text += L"----/Low!";
    else
        append_voltage(text, record.battery_voltage);
    text += COPY_SEPARATOR;
    append_decimal(text, static_cast<int>(record.tx_level));
    text += COPY_SEPARATOR;
    append_decimal(text, static_cast<int>(record.rssi));
    // Two separators between the RSSI and the packet count.
    text += COPY_SEPARATOR;
    text += COPY_SEPARATOR;
    const size_t digits = append_decimal(text, static_cast<unsigned>(record.packet_count));
    if (digits < PACKET_COUNT_WIDTH)
        text.append(PACKET_COUNT_WIDTH - digits, L' ');  // left-aligned
    text += COPY_SEPARATOR;
    text += static_cast<wchar_t>(record.mark);
}

}  // namespace

std::wstring beacon_row_text(const BeaconRecord& record, int row)
{
    std::wstring text;
    text.reserve(ROW_TEXT_RESERVE);
    append_row_text(text, record, row);
    return text;
}

std::wstring copy_rows_text(const BeaconRecord* records, uint32_t record_count, const int* rows, size_t row_count)
{
    std::wstring text;
    text.reserve(row_count * (ROW_TEXT_RESERVE + 2));
    bool first = true;
    for (size_t i = 0; i < row_count; ++i) {
        const int row = rows[i];
        if (row < 0 || static_cast<uint32_t>(row) >= record_count)
            continue;
        if (!first)
            text += COPY_LINE_END;
        // Written into the copied text in place: no string of its own.
        append_row_text(text, records[row], row);
        first = false;
    }
    return text;
}
