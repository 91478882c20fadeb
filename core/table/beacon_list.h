// The beacon table as a front end without a list control keeps it (morv's
// live table, the MQTT publisher): the records and their count, with the
// table's rules applied to them, and what an ageing tick changed told back
// instead of written into rows. The window keeps its own records and rows.
//
// Plain data with no lock: one owner, one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/table/beacon_record.h"
#include "core/table/beacon_table.h"
#include "core/table/config_cycle.h"

class BeaconList {
public:
    // Finds or appends the report's beacon (apply_beacon_report); the table
    // keeps its order until sort().
    ReportResult report(const uint8_t* report_bytes);

    // Sorts by the process's sort state, as the window sorts its list.
    void sort();

    struct AgeOutcome {
        bool changed = false;            // a mark faded or a beacon was removed
        std::vector<uint32_t> removed;   // serial numbers of the beacons removed
    };
    // One ageing tick (every AGE_TICK).
    AgeOutcome age();

    // The listed beacon with this serial number; nullptr when none is.
    const BeaconRecord* find(uint32_t serial) const;

    const BeaconRecord& operator[](uint32_t index) const { return records_[index]; }
    uint32_t count() const { return count_; }

    // For the configuration cycle, which reads the count anew per record.
    BeaconSlots slots() { return BeaconSlots(records_, MAX_BEACONS); }
    const uint32_t& count_ref() const { return count_; }

private:
    BeaconRecord records_[MAX_BEACONS] = {};
    uint32_t count_ = 0;
};
