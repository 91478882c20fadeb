// How long a listed beacon has been silent, and when its silence means it is
// lost: the rule every front end shows the same way. A beacon that sends
// interval reports tells how often it sends; when three of those intervals
// pass without a report it is lost (out of range, switched off, a flat
// battery), long before the ageing removes it. A battery-report beacon tells
// no interval, so it is never lost by this rule.
//
// Which rows show values from before the dongle went away is kept here too:
// a row that no live dongle stands behind must not look live.
//
// Plain data and arithmetic; no locks: one owner, one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/table/beacon_record.h"

// Intervals of silence after which an interval beacon counts as lost.
inline constexpr uint32_t LOST_AFTER_INTERVALS = 3;

// The sending interval in seconds the beacon told in its last report; none
// for a battery report (and for an interval report that says 0).
std::optional<uint32_t> expected_interval_s(const BeaconRecord& record);

// The age (in ageing ticks) at which the beacon becomes lost; 0 when it
// never does (no interval known).
uint32_t lost_age(const BeaconRecord& record);

// The beacon is lost: its age has reached LOST_AFTER_INTERVALS of its
// expected interval.
bool beacon_lost(const BeaconRecord& record);

// Time since the last report: the record's age plus `pending_ticks`, ageing
// ticks that fell due but have not been run on the table yet.
std::chrono::milliseconds time_since_heard(const BeaconRecord& record, uint64_t pending_ticks = 0);

// The beacons whose rows show values from before the dongle was lost: every
// beacon listed when it went, each until it is heard again (also after the
// dongle is back, until its next report).
class RowsFromBefore {
public:
    // The dongle is gone: every listed beacon's values are from before.
    void dongle_lost(const BeaconRecord* records, uint32_t record_count);
    // A report from `serial`: its row is live again. True when it was from
    // before.
    bool heard(uint32_t serial);
    // Only the beacons still listed are kept.
    void keep_listed(const BeaconRecord* records, uint32_t record_count);

    bool contains(uint32_t serial) const;
    bool empty() const { return serials_.empty(); }

private:
    std::vector<uint32_t> serials_;  // at most MAX_BEACONS
};
