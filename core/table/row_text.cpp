// Row texts of the beacon list and the copied text.
#include "core/table/row_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Texts built here are plain ASCII until names join them: each byte becomes
// the wide character with the same code.
std::wstring widen(const char* text, size_t length)
{
    std::wstring out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    return out;
}

template <typename... Args>
std::wstring format(const char* pattern, Args... args)
{
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, pattern, args...);
    if (length < 0)
        return {};
    return widen(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

// "%1.1f", always with a decimal point whatever the C locale says.
std::wstring format_one_decimal(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc())
        return {};
    return widen(buffer, static_cast<size_t>(result.ptr - buffer));
}

std::wstring voltage_text(float volts)
{
    return L"----/" + format_one_decimal(volts) + L"V";
}

std::wstring interval_text(uint16_t seconds)
{
    return format("%us/----", static_cast<unsigned>(seconds));
}

std::wstring mark_text(const BeaconRecord& record)
{
    return std::wstring(1, static_cast<wchar_t>(record.mark));
}

// C0 controls, DEL and the C1 controls of ISO 8859-1.
bool is_control(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The dongle passes any name byte on; a line end or a tab in a name would
// split the copied row or add a field to it.
std::wstring copied_name_text(const BeaconRecord& record)
{
    std::wstring name = beacon_name_text(record);
    for (wchar_t& c : name)
        if (is_control(c))
            c = COPY_REPLACEMENT_CHARACTER;
    return name;
}

}  // namespace

std::wstring beacon_name_text(const BeaconRecord& record)
{
    size_t length = 0;
    while (length < sizeof record.name && record.name[length] != 0)
        ++length;
    return widen(reinterpret_cast<const char*>(record.name), length);
}

std::wstring beacon_cell_text(const BeaconRecord& record, int column)
{
    switch (column) {
    case COLUMN_NUMBER:
        return format("%u", static_cast<unsigned>(record.number));
    case COLUMN_NAME:
        return beacon_name_text(record);
    case COLUMN_SERIAL:
        return format("%08u", static_cast<unsigned>(record.serial_number));
    case COLUMN_INTERVAL_BATTERY:
        // The list shows a zero voltage as 0.0 V; only the copied text says "Low!".
        return record.report_kind == REPORT_KIND_BATTERY ? voltage_text(record.battery_voltage)
                                                        : interval_text(record.interval);
    case COLUMN_TX_LEVEL:
        return format("%i", static_cast<int>(record.tx_level));
    case COLUMN_RSSI:
        return format("%i", static_cast<int>(record.rssi));
    case COLUMN_PACKET_COUNT:
        return format("%u", static_cast<unsigned>(record.packet_count));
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

std::wstring beacon_row_text(const BeaconRecord& record, int row)
{
    std::wstring text = format("%d", row + 1);
    text += COPY_SEPARATOR;
    text += copied_name_text(record);
    text += COPY_SEPARATOR;
    text += format("%08u", static_cast<unsigned>(record.serial_number));
    text += COPY_SEPARATOR;
    if (record.report_kind == REPORT_KIND_BATTERY)
        text += record.battery_voltage == 0.0f ? std::wstring(L"----/Low!") : voltage_text(record.battery_voltage);
    else
        text += interval_text(record.interval);
    text += COPY_SEPARATOR;
    text += format("%i", static_cast<int>(record.tx_level));
    text += COPY_SEPARATOR;
    text += format("%i", static_cast<int>(record.rssi));
    // Two separators between the RSSI and the packet count.
    text += COPY_SEPARATOR;
    text += COPY_SEPARATOR;
    text += format("%-9u", static_cast<unsigned>(record.packet_count));
    text += COPY_SEPARATOR;
    text += mark_text(record);
    return text;
}

std::wstring copy_rows_text(const BeaconRecord* records, uint32_t record_count, const int* rows, size_t row_count)
{
    std::wstring text;
    bool first = true;
    for (size_t i = 0; i < row_count; ++i) {
        const int row = rows[i];
        if (row < 0 || static_cast<uint32_t>(row) >= record_count)
            continue;
        if (!first)
            text += COPY_LINE_END;
        text += beacon_row_text(records[row], row);
        first = false;
    }
    return text;
}
