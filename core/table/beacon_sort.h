// Sorting the beacon table by one column at a time, and what a click on a
// column header does. The sort state is process-wide and has no lock: only
// the thread that owns a process's beacon table reads or changes it (the
// window's GUI thread, the thread `morv monitor` runs on; the publisher's
// thread reads it through age_beacons, and nothing in that process changes
// it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/table/beacon_columns.h"
#include "core/table/beacon_record.h"

// The column the table is sorted by (0 .. 6; anything above sorts nothing),
// and 1 when its direction is the opposite of the column's first-click one.
extern uint8_t sort_column;
extern uint8_t sort_reversed;

// Back to "Nbr", first-click direction (when the main window is built).
void reset_sort_state();

// Compares two BeaconRecords by sort_column and sort_reversed: > 0 when a
// must stand behind b, < 0 when in front of it, 0 when their keys are equal.
// Columns 4, 5 and 6 sort largest first unless reversed, the others
// smallest first.
int compare_beacon_records(const BeaconRecord& a, const BeaconRecord& b);

// True when the table now stands smallest key first: columns 0 .. 3 sort so
// on their first click, columns 4 .. 6 largest first; sort_reversed flips
// either. What the sorted column's header arrow shows.
bool sort_ascending();

// A stable sort of the valid records by compare_beacon_records,
// so records with equal keys keep their order.
void sort_beacons(BeaconRecord* records, uint32_t record_count);

// Header text colours a column click sets: the clicked column an almost
// black red 12, the column sorted by before an almost black red 11.
constexpr RgbColour HEADER_CLICKED_COLOUR{12, 0, 0};
constexpr RgbColour HEADER_PREVIOUS_COLOUR{11, 0, 0};

struct HeaderColour {
    int column;
    RgbColour colour;
};

// What a column click does, in this order: set `clicked`'s header colour,
// then `previous`'s when has_previous, then sort the table and rewrite
// every row. When `sorts` is false nothing at all is done.
struct ColumnClick {
    bool sorts;
    HeaderColour clicked;
    bool has_previous;
    HeaderColour previous;
};

// What a click on a column header does: a click on the column sorted
// by flips sort_reversed; a click on another column resets it to 0; either
// way sort_column becomes the clicked column. Column 7 ("Rec"), a negative
// column or one beyond the list changes nothing.
ColumnClick column_click(int column);
