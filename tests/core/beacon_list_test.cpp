// The beacon table as morv's live table and the publisher keep it: what an
// ageing tick changed, told back by serial number.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/table/beacon_list.h"
#include "core/table/beacon_silence.h"
#include "tests/support/report_bytes.h"

namespace {

using report_bytes::interval_report;

TEST(BeaconList, AgeingTellsWhenAMarkChanges)
{
    BeaconList list;
    ASSERT_EQ(ReportOutcome::APPENDED, list.report(interval_report(11, "FIRST", 4, 0, -50).data()).outcome);
    for (uint32_t tick = 1; tick <= AGE_STALE_TICKS + 5; ++tick) {
        const BeaconList::AgeOutcome outcome = list.age();
        EXPECT_EQ(tick == AGE_FADING_TICKS || tick == AGE_STALE_TICKS, outcome.changed) << "tick " << tick;
        EXPECT_TRUE(outcome.removed.empty());
    }
}

TEST(BeaconList, AgeingRemovesTheSilentBeaconAndNamesIt)
{
    BeaconList list;
    list.report(interval_report(11, "FIRST", 4, 0, -50).data());
    for (int tick = 0; tick < 150; ++tick)
        list.age();
    list.report(interval_report(22, "SECOND", 4, 0, -60).data());
    EXPECT_EQ(ReportOutcome::UPDATED, list.report(interval_report(22, "SECOND", 4, 0, -61).data()).outcome);

    // The first goes when its age passes (2 + 1) x 100 ticks; the second,
    // 150 ticks younger, moves into its slot and is not named.
    std::vector<uint32_t> removed;
    int ticks = 0;
    while (removed.empty() && ticks < 1000) {
        const BeaconList::AgeOutcome outcome = list.age();
        removed = outcome.removed;
        // The second beacon's fades and the tick it becomes lost (three of
        // its 4 s intervals) are the only other changes.
        const bool fades = ticks + 1 == static_cast<int>(AGE_FADING_TICKS) || ticks + 1 == static_cast<int>(AGE_STALE_TICKS);
        const bool lost = ticks + 1 == static_cast<int>(LOST_AFTER_INTERVALS * 4 * AGE_TICKS_PER_SECOND);
        EXPECT_EQ(!removed.empty() || fades || lost, outcome.changed)
            << "tick " << ticks;
        ++ticks;
    }
    EXPECT_EQ(std::vector<uint32_t>{11}, removed);
    EXPECT_EQ(1u, list.count());
    EXPECT_EQ(nullptr, list.find(11));
    ASSERT_NE(nullptr, list.find(22));
    EXPECT_EQ(1u, list.find(22)->number) << "numbers close the gap";
    EXPECT_EQ(-61, list.find(22)->rssi);
}

}  // namespace
