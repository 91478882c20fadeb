// The beacon table's find-or-append rule, ageing and renumbering.
#include "core/table/beacon_table.h"

#include <algorithm>

#include "core/table/beacon_silence.h"
#include "core/table/beacon_sort.h"

ReportResult apply_beacon_report(BeaconRecord* records, uint32_t& record_count, const uint8_t* report)
{
    BeaconReport decoded;
    if (!decode_beacon_report(report, &decoded))
        return {ReportOutcome::IGNORED, 0};

    for (uint32_t i = 0; i < record_count; ++i) {
        BeaconRecord& record = records[i];
        if (record.serial_number != decoded.serial_number)
            continue;
        // serial_number, number and config_countdown stay as they are.
        record.interval = decoded.interval;
        record.tx_level = decoded.tx_level;
        for (size_t k = 0; k < sizeof record.name; ++k)
            record.name[k] = decoded.name[k];
        record.rssi = decoded.rssi;
        record.report_kind = decoded.report_kind;
        record.battery_voltage = decoded.battery_voltage;
        record.age = 0;
        record.packet_count += 1;
        record.mark = MARK_FRESH;
        return {ReportOutcome::UPDATED, i};
    }

    // Only a new beacon needs a free slot; listed ones are updated above
    // even when the table is full.
    if (record_count >= MAX_BEACONS)
        return {ReportOutcome::DROPPED, 0};

    const uint32_t position = record_count;
    BeaconRecord added{};
    static_cast<BeaconReport&>(added) = decoded;
    added.age = 0;
    added.packet_count = 1;
    added.mark = MARK_FRESH;
    added.config_countdown = 0;
    added.number = position + 1;
    records[position] = added;
    record_count = position + 1;
    return {ReportOutcome::APPENDED, position};
}

void renumber_beacons(BeaconRecord* records, uint32_t record_count, uint32_t n)
{
    // Numbers n + 1, n + 2, ... move down one each, as far as they run
    // without a gap; where a number is held twice, the first record holding
    // it moves. One pass finds the first holder of each number the run can
    // reach (it is never longer than the table), a second moves them.
    constexpr uint32_t NO_HOLDER = UINT32_MAX;
    const uint32_t reach = std::min(record_count, static_cast<uint32_t>(MAX_BEACONS));
    uint32_t holder[MAX_BEACONS];
    std::fill_n(holder, reach, NO_HOLDER);
    for (uint32_t i = 0; i < record_count; ++i) {
        const uint32_t step = records[i].number - (n + 1);  // the run's k-th number is n + 1 + k
        if (step < reach && holder[step] == NO_HOLDER)
            holder[step] = i;
    }
    for (uint32_t step = 0; step < reach && holder[step] != NO_HOLDER; ++step)
        records[holder[step]].number = n + step;
}

uint32_t removal_age(const BeaconRecord& record, uint32_t limit)
{
    // Only interval reports carry the interval the beacon sends at.
    if (record.report_kind != REPORT_KIND_INTERVAL)
        return limit;
    const uint32_t kept = AGE_KEEP_INTERVALS * record.interval * AGE_TICKS_PER_SECOND + AGE_KEEP_MARGIN_TICKS;
    return std::max(limit, kept);
}

namespace {

// The mark for an age of 10 .. 20; true when it changed.
bool update_mark(BeaconRecord& record)
{
    if (record.age >= AGE_FADING_TICKS && record.age < AGE_STALE_TICKS && record.mark != MARK_FADING) {
        record.mark = MARK_FADING;
        return true;
    }
    if (record.age == AGE_STALE_TICKS && record.mark != MARK_STALE) {
        record.mark = MARK_STALE;
        return true;
    }
    return false;
}

}  // namespace

void age_beacons(BeaconRecord* records, uint32_t& record_count, BeaconRows& rows)
{
    // Fixed for the whole tick, also when records go during it.
    const uint32_t limit = (record_count + 1) * AGE_LIMIT_TICKS_PER_RECORD;

    // The table is sorted when the tick starts and ageing changes no sort
    // key, so the sort after a removal moves nothing and every record is
    // aged exactly once.
    uint32_t i = 0;
    while (i < record_count) {
        BeaconRecord& record = records[i];
        const uint32_t age = record.age + 1;
        record.age = age;
        // Only the ticks that bring the age to 10 .. 20 can change a mark;
        // the others, most of them, are told apart with one comparison. The
        // tick in which the beacon becomes lost changes its row's look.
        const bool mark_changed = age - AGE_FADING_TICKS <= AGE_STALE_TICKS - AGE_FADING_TICKS && update_mark(record);
        if (mark_changed || age == lost_age(record))
            rows.update_row(record, static_cast<int>(i));

        if (age <= removal_age(record, limit)) {
            ++i;
            continue;
        }

        rows.delete_row(static_cast<int>(i));
        // Renumber while the removed record still holds its number.
        renumber_beacons(records, record_count, record.number);
        for (uint32_t k = i + 1; k < record_count; ++k)
            records[k - 1] = records[k];
        record_count -= 1;
        sort_beacons(records, record_count);
        rows.refresh_rows();
        // Position i now holds the next record, not yet aged.
    }
}

uint32_t ticks_until_next_change(const BeaconRecord* records, uint32_t record_count)
{
    const uint32_t limit = (record_count + 1) * AGE_LIMIT_TICKS_PER_RECORD;
    uint32_t soonest = 0;
    const auto consider = [&soonest](uint32_t ticks) {
        if (soonest == 0 || ticks < soonest)
            soonest = ticks;
    };
    for (uint32_t i = 0; i < record_count; ++i) {
        const BeaconRecord& r = records[i];
        // The tick that makes the age `age` is `age - r.age` ticks away.
        const auto ticks_to = [&r](uint32_t age) { return age > r.age ? age - r.age : 1; };
        if (r.mark != MARK_FADING && r.age + 1 < AGE_STALE_TICKS)
            consider(ticks_to(std::max(AGE_FADING_TICKS, r.age + 1)));
        if (r.mark != MARK_STALE && r.age < AGE_STALE_TICKS)
            consider(ticks_to(AGE_STALE_TICKS));
        // The tick in which it becomes lost.
        const uint32_t lost_at = lost_age(r);
        if (lost_at > r.age)
            consider(lost_at - r.age);
        // Removed in the tick in which its age passes the limit. The limit
        // only falls with a removal, which is itself a change we wake for.
        consider(ticks_to(removal_age(r, limit) + 1));
    }
    return soonest;
}

ListMenuItems list_menu_items(const BeaconRecord* records, uint32_t record_count, int selected_row,
                              size_t selected_count)
{
    const bool row_valid = selected_row >= 0 && static_cast<uint32_t>(selected_row) < record_count;
    const bool edit = selected_count == 1 && row_valid &&
                      records[selected_row].report_kind == REPORT_KIND_INTERVAL;
    return {true, edit};
}
