// What the window's search bar matches, and the beacons a search leaves
// out of the list or the full table could not take: the list has
// MAX_BEACONS rows, and a beacon without one would otherwise go unnoticed.
//
// Plain data, no locks: its one caller is the window, on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/table/beacon_record.h"
#include "core/table/beacon_table.h"

// True when `beacon`'s name (as the list shows it) or its serial number (as
// the list shows it, with leading zeros, so "258" finds 00000258) holds
// `query`, letters compared without case (ISO 8859-1's accented letters
// too). Spaces around the query do not count; an empty query matches every
// beacon.
bool beacon_matches_search(const BeaconReport& beacon, std::wstring_view query);

// The query with the spaces around it taken off; empty: no search.
std::wstring search_query(std::wstring_view typed);

// Takes the beacons that do not match `query` out of the table, as the
// ageing tick takes out a silent one (its row deleted, the numbers closed
// up, the records behind it moved up), and hands each to `removed` first.
// The order of the others stays; their rows are rewritten once at the end.
void remove_unmatched_beacons(BeaconRecord* records, uint32_t& record_count, std::wstring_view query,
                              BeaconRows& rows, const std::function<void(const BeaconRecord&)>& removed);

// Beacons heard that have no row. Each counts for as long as it would have
// stayed listed in a full table after its last report (longer for a beacon
// that sends at a long interval), so the count neither flickers between a
// beacon's reports nor keeps a beacon long gone.
class UnlistedBeacons {
public:
    using Clock = std::chrono::steady_clock;

    // `beacon` was heard at `now` and has no row.
    void heard(const BeaconReport& beacon, Clock::time_point now);
    // The beacon has a row now.
    void listed(uint32_t serial) { last_heard_.erase(serial); }
    // The beacons heard recently enough at `now` (and forgets the others).
    size_t count(Clock::time_point now);
    void clear() { last_heard_.clear(); }

private:
    struct Heard {
        Clock::time_point at;
        Clock::duration counts_for;
    };
    std::unordered_map<uint32_t, Heard> last_heard_;
};
