// The beacon table's rules, without the list control: a report finds or
// appends its beacon, the ageing tick fades and removes silent beacons, and
// arrival numbers close up after a removal. The table is an array of
// MAX_BEACONS records with its count (the window's `records` and
// `record_count`, or a BeaconList's); the first count entries are valid and
// the window's list row i shows entry i.
//
// Nothing here locks, throws or allocates: the caller owns the records and
// calls these from the one thread that holds them (the window's GUI thread,
// the thread `morv monitor` runs on, the publisher's publishing thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/table/beacon_record.h"

// How often every front end runs one ageing tick (age_beacons) on its table.
inline constexpr std::chrono::milliseconds AGE_TICK{100};

// Ageing: a row fades to "-" after this many silent ticks and to " " after
// the second figure; it is removed once its age passes (count + 1) * the
// third, count being the record count at the start of the tick.
constexpr uint32_t AGE_FADING_TICKS = 10;
constexpr uint32_t AGE_STALE_TICKS = 20;
constexpr uint32_t AGE_LIMIT_TICKS_PER_RECORD = 100;
// ... but a beacon that tells its sending interval is never removed before
// this many of its intervals and the margin have passed since its last
// report: a slow beacon would otherwise go between two of its reports.
constexpr uint32_t AGE_KEEP_INTERVALS = 2;
constexpr uint32_t AGE_KEEP_MARGIN_TICKS = 20;
constexpr uint32_t AGE_TICKS_PER_SECOND = 1000 / static_cast<uint32_t>(AGE_TICK.count());

// The age past which `record` is removed, for a tick whose limit (from the
// record count) is `limit`.
uint32_t removal_age(const BeaconRecord& record, uint32_t limit);

// The list rows, as the ageing tick writes them; a front end implements
// this over its own list (the window's list control, the live table).
class BeaconRows {
public:
    // Rewrites row `row` from `record` (a copy of entry `row`).
    virtual void update_row(const BeaconRecord& record, int row) = 0;
    // Deletes row `row`; the rows behind it move up by one.
    virtual void delete_row(int row) = 0;
    // Rewrites every row from the table, after a sort.
    virtual void refresh_rows() = 0;

protected:
    ~BeaconRows() = default;
};

enum class ReportOutcome {
    IGNORED,   // a report of neither known kind: the table is unchanged
    UPDATED,   // the listed beacon's record at `position` was updated
    APPENDED,  // a new record now stands at `position` (= record_count - 1)
    DROPPED,   // a new beacon while the table is full: nothing stored
};

struct ReportResult {
    ReportOutcome outcome;
    uint32_t position;  // for UPDATED and APPENDED
};

// What one 19-byte report does to the table. A beacon already listed is
// always updated (even in a full table): its sending fields overwritten, age
// 0, packet count + 1, mark "+", number and countdown kept. A new beacon is
// appended with packet count 1, mark "+", countdown 0 and number = the new
// record_count, unless MAX_BEACONS are listed. After APPENDED a list gains a
// row for records[position]; after any outcome the table is sorted and every
// row rewritten.
ReportResult apply_beacon_report(BeaconRecord* records, uint32_t& record_count, const uint8_t* report);

// The record numbered n is about to go; every valid record
// numbered above it moves down by one, so the numbers stay 1 .. count.
void renumber_beacons(BeaconRecord* records, uint32_t record_count, uint32_t n);

// One tick of the ageing timer. Ages every valid record once,
// writes a row only when its mark changes or its beacon becomes lost
// (beacon_silence.h), and removes a record whose age
// passes its removal_age for the tick's limit (delete_row, renumbering, closing the gap, a sort
// and refresh_rows), then goes on with the record that moved into its place.
void age_beacons(BeaconRecord* records, uint32_t& record_count, BeaconRows& rows);

// The number of ageing ticks from now until the first tick that writes a row
// (a mark fades, a beacon becomes lost) or removes a record, if no report comes meanwhile: the ticks before it
// change nothing, so the window need not wake for them. 0 for an empty table.
uint32_t ticks_until_next_change(const BeaconRecord* records, uint32_t record_count);

// The list's pop-up menu: "Copy" always; "Edit" only when exactly one row is
// selected and the record at `selected_row` sends interval reports. The
// window passes the row the list has selected now. A `selected_row` outside
// the table counts as no selection.
struct ListMenuItems {
    bool copy;
    bool edit;
};

ListMenuItems list_menu_items(const BeaconRecord* records, uint32_t record_count, int selected_row,
                              size_t selected_count);
