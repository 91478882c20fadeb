// How long a beacon has been silent, when that makes it lost, the ageing
// tick that shows it, and the rows left from before the dongle went away.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/table/beacon_silence.h"
#include "core/table/beacon_sort.h"
#include "core/table/beacon_table.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

BeaconRecord silent_record(uint8_t kind, uint16_t interval_s, uint32_t age)
{
    BeaconRecord r = make_record(42, 1, "B");
    r.report_kind = kind;
    r.interval = interval_s;
    r.age = age;
    r.mark = age < AGE_FADING_TICKS ? MARK_FRESH : age < AGE_STALE_TICKS ? MARK_FADING : MARK_STALE;
    return r;
}

// An interval beacon is lost once three of its intervals have passed in
// silence (ten ticks a second), not a tick before; a battery beacon, or one
// that reports an interval of 0, tells no interval and is never lost.
TEST(BeaconSilence, LostAfterThreeOfItsIntervals)
{
    struct Case {
        const char* what;
        uint8_t kind;
        uint16_t interval_s;
        uint32_t age;
        std::optional<uint32_t> expected_interval_s;
        uint32_t lost_age;
        bool lost;
    };
    const Case cases[] = {
        {"15 s beacon heard just now", REPORT_KIND_INTERVAL, 15, 0, 15, 450, false},
        {"15 s beacon, a tick short of 45 s", REPORT_KIND_INTERVAL, 15, 449, 15, 450, false},
        {"15 s beacon at 45 s", REPORT_KIND_INTERVAL, 15, 450, 15, 450, true},
        {"15 s beacon long after", REPORT_KIND_INTERVAL, 15, 3000, 15, 450, true},
        {"4 s beacon at 12 s", REPORT_KIND_INTERVAL, 4, 120, 4, 120, true},
        {"1 s beacon at 2.9 s", REPORT_KIND_INTERVAL, 1, 29, 1, 30, false},
        {"slowest beacon, a tick short", REPORT_KIND_INTERVAL, 65535, 3 * 65535 * 10 - 1, 65535, 3 * 65535 * 10,
         false},
        {"interval of 0", REPORT_KIND_INTERVAL, 0, 5000, std::nullopt, 0, false},
        {"battery beacon", REPORT_KIND_BATTERY, 0, 5000, std::nullopt, 0, false},
        {"battery beacon with a stale interval", REPORT_KIND_BATTERY, 10, 5000, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BeaconRecord r = silent_record(c.kind, c.interval_s, c.age);
        EXPECT_EQ(expected_interval_s(r), c.expected_interval_s);
        EXPECT_EQ(lost_age(r), c.lost_age);
        EXPECT_EQ(beacon_lost(r), c.lost);
    }
}

TEST(BeaconSilence, TimeSinceHeardCountsTheTicksNotYetRun)
{
    using std::chrono::milliseconds;
    const BeaconRecord r = silent_record(REPORT_KIND_INTERVAL, 15, 123);
    EXPECT_EQ(time_since_heard(r), milliseconds(12300));
    EXPECT_EQ(time_since_heard(r, 5), milliseconds(12800));
    EXPECT_EQ(time_since_heard(silent_record(REPORT_KIND_BATTERY, 0, 0)), milliseconds(0));
}

// Writes down the rows the ageing tick rewrites, and whether each then looks lost.
class LostRecorder : public BeaconRows {
public:
    void update_row(const BeaconRecord& record, int row) override
    {
        log += "update(" + std::to_string(row) + (beacon_lost(record) ? ",lost) " : ") ");
    }
    void delete_row(int row) override { log += "delete(" + std::to_string(row) + ") "; }
    void refresh_rows() override { log += "refresh "; }

    std::string log;
};

// The tick in which a beacon becomes lost rewrites its row, once, and the
// window is woken for exactly that tick: between its last fading mark and
// its removal nothing else would wake it.
TEST(BeaconSilence, TheTickThatMakesABeaconLostRewritesItsRowAndIsWokenFor)
{
    reset_sort_state();
    struct Case {
        const char* what;
        uint16_t interval_s;
        uint32_t listed;    // the silent beacon first; the others stay as they are
        uint32_t lost_tick;
    };
    const Case cases[] = {
        {"lone 1 s beacon", 1, 1, 30},
        {"4 s beacon among five", 4, 5, 120},
        {"10 s beacon among thirty", 10, 30, 300},
        {"70 s beacon among thirty", 70, 30, 2100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRecord records[MAX_BEACONS]{};
        uint32_t record_count = c.listed;
        records[0] = make_record(3000, 1, "B");
        records[0].interval = c.interval_s;
        // Settled battery beacons that are never lost; each tick finds them
        // as the last found them, so that only the silent one can wake the window.
        BeaconRecord settled = make_record(0, 0, "S");
        settled.report_kind = REPORT_KIND_BATTERY;
        settled.age = AGE_STALE_TICKS + 5;
        settled.mark = MARK_STALE;
        for (uint32_t i = 1; i < c.listed; ++i) {
            records[i] = settled;
            records[i].serial_number = 3000 + i;
            records[i].number = i + 1;
        }
        LostRecorder rows;
        uint32_t tick = 0;
        uint32_t woken_at = 0;  // the tick the window would sleep until
        std::string lost_tick_log;
        while (tick < c.lost_tick + 50 && record_count == c.listed) {
            for (uint32_t i = 1; i < record_count; ++i)
                records[i].age = settled.age;
            if (woken_at <= tick)
                woken_at = tick + ticks_until_next_change(records, record_count);
            rows.log.clear();
            age_beacons(records, record_count, rows);
            ++tick;
            if (tick == c.lost_tick) {
                EXPECT_EQ(woken_at, tick) << "the window sleeps through the lost moment";
                lost_tick_log = rows.log;
            } else if (tick > AGE_STALE_TICKS) {
                EXPECT_EQ(rows.log.find("update(0"), std::string::npos) << "tick " << tick << ": " << rows.log;
            }
            EXPECT_EQ(beacon_lost(records[0]), tick >= c.lost_tick) << "tick " << tick;
        }
        EXPECT_EQ(lost_tick_log, "update(0,lost) ");
    }
}

TEST(BeaconSilence, RowsFromBeforeTheDongleWentLastUntilEachBeaconIsHeard)
{
    BeaconRecord records[3] = {make_record(10, 1), make_record(20, 2), make_record(30, 3)};
    RowsFromBefore from_before;
    EXPECT_TRUE(from_before.empty());
    EXPECT_FALSE(from_before.contains(10));

    from_before.dongle_lost(records, 3);
    for (const uint32_t serial : {10u, 20u, 30u})
        EXPECT_TRUE(from_before.contains(serial)) << serial;

    EXPECT_TRUE(from_before.heard(20));
    EXPECT_FALSE(from_before.heard(20)) << "live already";
    EXPECT_FALSE(from_before.heard(99)) << "never listed";
    EXPECT_FALSE(from_before.contains(20));
    EXPECT_TRUE(from_before.contains(10));

    // The beacon in row 0 aged out meanwhile: it is forgotten.
    from_before.keep_listed(records + 1, 2);
    EXPECT_FALSE(from_before.contains(10));
    EXPECT_TRUE(from_before.contains(30));

    // A second loss starts over from what is listed then.
    from_before.dongle_lost(records, 2);
    EXPECT_TRUE(from_before.contains(10));
    EXPECT_TRUE(from_before.contains(20));
    EXPECT_FALSE(from_before.contains(30));
    from_before.heard(10);
    from_before.heard(20);
    EXPECT_TRUE(from_before.empty());
}

}  // namespace
