/*
 * Matches beacons against typed text by name or serial number, drops those that don't match from a
 * table, and counts recently heard beacons by serial number. Matching and removal both trim the
 * query through search_query first, and a blank query matches everything, so it removes nothing.
 * UnlistedBeacons is fed by heard and forgets expired entries when count is called.
 */
#include "core/table/beacon_search.h"

#include <algorithm>

#include "core/table/beacon_columns.h"
#include "core/table/row_text.h"

namespace {

// ISO 8859-1 letters folded to lower case: ASCII and the accented capitals
// (0xC0 .. 0xDE but the multiplication sign); everything else as it is.
wchar_t fold_case(wchar_t c)
{
    if (c >= L'A' && c <= L'Z')
        return static_cast<wchar_t>(c + (L'a' - L'A'));
    // 0xC9 folds to 0xE9, for example; 0xD7 is left out because adding 0x20 would turn it into the
    // division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<wchar_t>(c + 0x20);
    return c;
}

bool holds(std::wstring_view text, std::wstring_view query)
{
    const auto same = [](wchar_t a, wchar_t b) { return fold_case(a) == fold_case(b); };
    return std::search(text.begin(), text.end(), query.begin(), query.end(), same) != text.end();
}

bool is_space(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

}  // namespace

std::wstring search_query(std::wstring_view typed)
{
    size_t first = 0;
    size_t end = typed.size();
    while (first < end && is_space(typed[first]))
        ++first;
    while (end > first && is_space(typed[end - 1]))
        --end;
    return std::wstring(typed.substr(first, end - first));
}

bool beacon_matches_search(const BeaconReport& beacon, std::wstring_view query)
{
    const std::wstring wanted = search_query(query);
    if (wanted.empty())
        return true;
    BeaconRecord record{};
    static_cast<BeaconReport&>(record) = beacon;
    return holds(beacon_name_text(record), wanted) || holds(beacon_cell_text(record, COLUMN_SERIAL), wanted);
}

void remove_unmatched_beacons(BeaconRecord* records, uint32_t& record_count, std::wstring_view query,
                              BeaconRows& rows, const std::function<void(const BeaconRecord&)>& removed)
{
    const std::wstring wanted = search_query(query);
    if (wanted.empty())
        return;
    bool any = false;
    uint32_t i = 0;
    while (i < record_count) {
        if (beacon_matches_search(records[i], wanted)) {
            // The index moves on only for a kept record; after a removal the next one has slid
            // into the same slot.
            ++i;
            continue;
        }
        // The callbacks and the renumbering run while the record still stands at i, so the copy
        // that overwrites it comes after them.
        removed(records[i]);
        rows.delete_row(static_cast<int>(i));
        renumber_beacons(records, record_count, records[i].number);
        std::copy(records + i + 1, records + record_count, records + i);
        --record_count;
        any = true;
    }
    if (any)
        rows.refresh_rows();
}

void UnlistedBeacons::heard(const BeaconReport& beacon, Clock::time_point now)
{
    BeaconRecord record{};
    static_cast<BeaconReport&>(record) = beacon;
    const uint32_t full_table_limit = (MAX_BEACONS + 1) * AGE_LIMIT_TICKS_PER_RECORD;
    // Hearing a serial number again replaces its entry, which restarts its time.
    last_heard_[beacon.serial_number] = {now, AGE_TICK * removal_age(record, full_table_limit)};
}

size_t UnlistedBeacons::count(Clock::time_point now)
{
    // An entry exactly as old as its counts_for still counts.
    std::erase_if(last_heard_, [now](const auto& entry) { return now - entry.second.at > entry.second.counts_for; });
    return last_heard_.size();
}
