// The lost rule and the rows from before the dongle went away.
#include "core/table/beacon_silence.h"

#include <algorithm>

#include "core/table/beacon_table.h"

// Both reasons for having no interval become one nullopt here, so lost_age() needs a single test
// and never works from an interval of 0.
std::optional<uint32_t> expected_interval_s(const BeaconRecord& record)
{
    if (record.report_kind != REPORT_KIND_INTERVAL || record.interval == 0)
        return std::nullopt;
    return record.interval;
}

uint32_t lost_age(const BeaconRecord& record)
{
    const std::optional<uint32_t> interval = expected_interval_s(record);
    if (!interval)
        return 0;
    // At most 3 x 65535 s x 10 ticks: well inside 32 bits.
    return LOST_AFTER_INTERVALS * *interval * AGE_TICKS_PER_SECOND;
}

bool beacon_lost(const BeaconRecord& record)
{
    const uint32_t lost_at = lost_age(record);
    // The 0 that stands for no interval must be ruled out first, since any age is >= 0. An
    // interval of 5 s gives 3 x 5 x 10 = 150 ticks: age 149 is not lost yet, age 150 is.
    return lost_at != 0 && record.age >= lost_at;
}

std::chrono::milliseconds time_since_heard(const BeaconRecord& record, uint64_t pending_ticks)
{
    // An age of 25 with 5 ticks pending gives 30 x 100 ms = 3000 ms.
    return AGE_TICK * static_cast<int64_t>(record.age + pending_ticks);
}

void RowsFromBefore::dongle_lost(const BeaconRecord* records, uint32_t record_count)
{
    // The list is replaced, not added to, so a second loss does not hold a serial twice and the
    // single erase in heard() is enough.
    serials_.clear();
    for (uint32_t i = 0; i < record_count; ++i)
        serials_.push_back(records[i].serial_number);
}

bool RowsFromBefore::heard(uint32_t serial)
{
    const auto found = std::find(serials_.begin(), serials_.end(), serial);
    if (found == serials_.end())
        return false;
    serials_.erase(found);
    return true;
}

void RowsFromBefore::keep_listed(const BeaconRecord* records, uint32_t record_count)
{
    // With an empty table none_of is true for each serial, so all of them go.
    std::erase_if(serials_, [&](uint32_t serial) {
        return std::none_of(records, records + record_count,
                            [serial](const BeaconRecord& r) { return r.serial_number == serial; });
    });
}

bool RowsFromBefore::contains(uint32_t serial) const
{
    return std::find(serials_.begin(), serials_.end(), serial) != serials_.end();
}
