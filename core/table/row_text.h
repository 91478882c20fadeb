// What one row of the beacon list shows: the texts of its eight columns, its
// text colour and font weight, and the one-line text the Copy command puts
// on the clipboard. Names come through the name codec
// (core/text/beacon_name.h) and become wide text one character per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/table/beacon_columns.h"
#include "core/table/beacon_record.h"

// Row text colours by mark: fresh red, fading blue, anything else black.
constexpr RgbColour ROW_FRESH_COLOUR{255, 0, 0};
constexpr RgbColour ROW_FADING_COLOUR{0, 0, 255};
constexpr RgbColour ROW_STALE_COLOUR{0, 0, 0};

// Field separator and line end of the copied text.
inline constexpr wchar_t COPY_SEPARATOR[] = L"   \t";
inline constexpr wchar_t COPY_LINE_END[] = L"\r\n";
// What a control character of a name becomes in the copied text, so that
// every row stays one line of nine fields.
inline constexpr wchar_t COPY_REPLACEMENT_CHARACTER = L'\uFFFD';

// The name up to its first NUL (at most the record's 9 bytes), one character
// per byte; empty for a beacon without a name.
std::wstring beacon_name_text(const BeaconRecord& record);

// The text of one list column (0 .. 7); empty for any other column.
std::wstring beacon_cell_text(const BeaconRecord& record, int column);

// All eight column texts, column 0 first.
std::array<std::wstring, BEACON_COLUMN_COUNT> beacon_row_cells(const BeaconRecord& record);

// The row's text colour, from its mark.
RgbColour beacon_row_colour(const BeaconRecord& record);

// The row font's weight: normal after a battery report, bold otherwise.
bool beacon_row_bold(const BeaconRecord& record);

// The copied text of one row (`row` counted from 0 is shown
// counted from 1). No line end of its own. The name's control characters
// (C0, DEL, C1) are COPY_REPLACEMENT_CHARACTER here; the list shows them as
// they are.
std::wstring beacon_row_text(const BeaconRecord& record, int row);

// The Copy command's text: the rows in `rows` (ascending, as the list
// reports its selection) joined by "\r\n", none after the last. Rows outside
// the table are left out. No rows give an empty text.
std::wstring copy_rows_text(const BeaconRecord* records, uint32_t record_count, const int* rows, size_t row_count);
