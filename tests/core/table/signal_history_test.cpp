// A beacon's signal over the last minutes: its points, the gaps where
// reports were missed, its figures, the bounds on memory, and the plot's
// dBm scale.
#include <gtest/gtest.h>

#include <vector>

#include "core/table/signal_history.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyClock::time_point T0 = SteadyClock::time_point{} + std::chrono::hours(1);

struct Heard {
    int at_ms;
    int rssi;
};

TEST(SignalHistory, PointsGapsAndFiguresOverTheSpan)
{
    struct Case {
        const char* label;
        uint16_t interval_s;  // reported; 0: battery reports
        std::vector<Heard> heard;
        int now_ms;
        size_t points;
        std::vector<size_t> gaps_before;
        size_t missed;
        double interval_s_used;
        bool estimated;
        int min, max;
        double mean;
        bool overdue = false;
    };
    const Case cases[] = {
        {"steady, every 4 s", 4, {{0, -60}, {4000, -62}, {8000, -58}}, 8000, 3, {}, 0, 4, false, -62, -58, -60},
        {"a report late by under half an interval is no gap", 4, {{0, -60}, {5900, -60}}, 6000, 2, {}, 0, 4,
         false, -60, -60, -60},
        {"one report missed", 4, {{0, -70}, {4000, -70}, {12000, -64}}, 12000, 3, {2}, 1, 4, false, -70, -64,
         -68},
        {"three missed, then two more", 10, {{0, -50}, {40000, -50}, {70000, -56}}, 70000, 3, {1, 2}, 5, 10,
         false, -56, -50, -52},
        {"points older than the span are left out", 4, {{0, -90}, {300000, -60}, {304000, -62}}, 304500, 2, {},
         0, 4, false, -62, -60, -61},
        {"battery beacon: the typical spacing judges", 0,
         {{0, -60}, {4000, -60}, {8000, -60}, {20000, -66}}, 20000, 4, {3}, 2, 4, true, -66, -60, -61.5},
        {"battery beacon heard twice: no interval, no gaps", 0, {{0, -60}, {30000, -70}}, 30000, 2, {}, 0, 0,
         false, -70, -60, -65},
        {"not heard", 4, {}, 1000, 0, {}, 0, 0, false, 0, 0, 0},
        {"silent for two intervals now: overdue", 4, {{0, -60}, {4000, -62}}, 10500, 2, {}, 0, 4, false, -62, -60,
         -61, true},
        {"silent for one and a half intervals: not yet", 4, {{0, -60}, {4000, -62}}, 10000, 2, {}, 0, 4, false,
         -62, -60, -61, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SignalHistory history;
        for (const Heard& h : c.heard)
            history.add(1234, static_cast<int8_t>(h.rssi), c.interval_s, T0 + milliseconds(h.at_ms));
        const SignalTrace trace = history.trace(1234, T0 + milliseconds(c.now_ms));
        EXPECT_EQ(trace.points.size(), c.points);
        EXPECT_EQ(trace.gaps_before, c.gaps_before);
        EXPECT_EQ(trace.missed, c.missed);
        EXPECT_DOUBLE_EQ(trace.interval_s, c.interval_s_used);
        EXPECT_EQ(trace.interval_estimated, c.estimated);
        EXPECT_EQ(trace.overdue, c.overdue);
        if (c.points == 0)
            continue;
        EXPECT_EQ(trace.min, c.min);
        EXPECT_EQ(trace.max, c.max);
        EXPECT_DOUBLE_EQ(trace.mean, c.mean);
    }
}

// A beacon that turns to battery reports keeps the interval it reported;
// one that reports a new interval is judged by the new one.
TEST(SignalHistory, TheLastReportedIntervalJudgesTheGaps)
{
    SignalHistory history;
    history.add(7, -60, 10, T0);
    history.add(7, -60, 0, T0 + seconds(10));   // battery report
    history.add(7, -60, 0, T0 + seconds(40));   // two missed at 10 s
    SignalTrace trace = history.trace(7, T0 + seconds(40));
    EXPECT_EQ(trace.interval_s, 10);
    EXPECT_FALSE(trace.interval_estimated);
    EXPECT_EQ(trace.missed, 2u);

    history.add(7, -60, 60, T0 + seconds(80));  // now every minute: 40 s is no gap
    trace = history.trace(7, T0 + seconds(80));
    EXPECT_EQ(trace.interval_s, 60);
    EXPECT_EQ(trace.gaps_before, std::vector<size_t>{});
}

// At 1000 reports a second, for longer than the span, over more beacons
// than are kept: memory stays within its bounds, the newest points and the
// beacons heard last are the ones kept, and every beacon keeps its own.
TEST(SignalHistory, MemoryStaysBoundedUnderAFlood)
{
    SignalHistory history;
    constexpr uint32_t BEACONS = SIGNAL_HISTORY_MAX_BEACONS + 16;
    SteadyClock::time_point when = T0;
    for (int i = 0; i < 400000; ++i) {  // 400 s at 1000/s
        when += milliseconds(1);
        const uint32_t serial = i < 200000 ? 1000 + static_cast<uint32_t>(i) % BEACONS : 1000 + i % 2;
        history.add(serial, static_cast<int8_t>(-40 - static_cast<int>(serial % 50)), 4, when);
    }
    EXPECT_LE(history.beacon_count(), SIGNAL_HISTORY_MAX_BEACONS);
    const SignalTrace busy = history.trace(1000, when);
    ASSERT_EQ(busy.points.size(), SIGNAL_HISTORY_MAX_POINTS);
    EXPECT_EQ(busy.points.back().time, when - milliseconds(1));
    EXPECT_EQ(busy.min, -40);
    EXPECT_EQ(busy.max, -40) << "only its own points";
    SteadyClock::time_point last;
    EXPECT_TRUE(history.last_heard(1001, &last));
    EXPECT_EQ(last, when);
    // Beacon 1000 + BEACONS - 1 was heard last of the first phase's
    // crowd, the low serials first: the first ones heard gave way.
    EXPECT_TRUE(history.last_heard(1000 + BEACONS - 1, &last));
    EXPECT_FALSE(history.last_heard(1002, &last));
}

TEST(SignalScale, WholeStepsAroundTheValues)
{
    struct Case {
        int min, max;
        SignalScale scale;
    };
    const Case cases[] = {
        {-71, -58, {-80, -50, 10}},
        {-60, -60, {-70, -50, 10}},   // one value: two steps around it
        {-50, -49, {-60, -40, 10}},   // -48 rounds up to -40
        {-58, -42, {-60, -40, 10}},
        {-100, -40, {-120, -20, 20}},  // eight steps of 10 would crowd: steps of 20
        {-92, -1, {-100, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
        const SignalScale scale = signal_scale(c.min, c.max);
        EXPECT_EQ(scale.low, c.scale.low);
        EXPECT_EQ(scale.high, c.scale.high);
        EXPECT_EQ(scale.step, c.scale.step);
        EXPECT_LE(scale.low, c.min);
        EXPECT_GE(scale.high, c.max);
    }
}

}  // namespace
