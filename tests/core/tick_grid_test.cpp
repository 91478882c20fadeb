// The tick grid the window's ageing and configuration timers and the
// publisher's ageing run on.
#include <gtest/gtest.h>

#include <chrono>

#include "core/table/tick_grid.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives a tick grid with hand-made time points, so no test sleeps or reads the real clock. Each
// test starts a grid with a 100 ms period at this base, moves time on through catch_up, and then
// checks how many ticks ran and when the next falls due. Offsets from the base therefore read
// directly as grid time, and the base lies far enough from the clock's zero to step back before
// it.
const SteadyClock::time_point T0 = SteadyClock::time_point() + seconds(1000);

TEST(TickGrid, RunsEachDueTickOnceAndNoneEarly)
{
    TickGrid grid(milliseconds(100));
    grid.start(T0);
    int runs = 0;
    const auto run = [&] { ++runs; };
    // Totals are cumulative: going from 100 to 350 ms runs the ticks at 200 and 300 in one call,
    // while repeating 100 ms runs nothing.
    const struct {
        milliseconds at;
        int total_runs;
    } steps[] = {{milliseconds(0), 0}, {milliseconds(99), 0}, {milliseconds(100), 1}, {milliseconds(100), 1},
                 {milliseconds(350), 3}, {milliseconds(399), 3}, {milliseconds(400), 4}};
    for (const auto& step : steps) {
        grid.catch_up(T0 + step.at, run);
        EXPECT_EQ(step.total_runs, runs) << step.at.count() << " ms";
        EXPECT_EQ(static_cast<uint64_t>(runs), grid.ticks_done());
    }
    EXPECT_EQ(T0 + milliseconds(500), grid.next_due());
    EXPECT_EQ(250, grid.ms_until(3, T0 + milliseconds(450))) << "tick 7 falls at 700 ms";
    // Tick 5 was due at 500 ms, so the wait is floored at 1, neither zero nor negative.
    EXPECT_EQ(1, grid.ms_until(1, T0 + milliseconds(900))) << "an overdue tick: at once";
}

// The ticks due but not yet run: what a beacon's age lacks between the
// ticks the window wakes for.
TEST(TickGrid, PendingCountsTheDueTicksNotYetRun)
{
    TickGrid grid(milliseconds(100));
    grid.start(T0);
    EXPECT_EQ(grid.pending(T0 - milliseconds(5)), 0u) << "before the epoch";
    EXPECT_EQ(grid.pending(T0 + milliseconds(99)), 0u);
    EXPECT_EQ(grid.pending(T0 + milliseconds(350)), 3u);
    grid.catch_up(T0 + milliseconds(200), [] {});
    EXPECT_EQ(grid.pending(T0 + milliseconds(350)), 1u);
    // Two ticks have run but only one is due at 150 ms; the difference must stop at zero.
    EXPECT_EQ(grid.pending(T0 + milliseconds(150)), 0u) << "run ahead of `now`: none";
}

TEST(TickGrid, StallBeyondTheLimitIsDroppedNotReplayed)
{
    TickGrid grid(milliseconds(100));
    grid.start(T0);
    int runs = 0;
    const auto stalled = T0 + seconds(60);  // 600 ticks due
    // The limit caps one call at 5 runs, leaving 595 ticks due.
    EXPECT_EQ(5u, grid.catch_up(stalled, [&] { ++runs; }, 5));
    EXPECT_EQ(5, runs);
    ASSERT_TRUE(grid.behind(stalled));
    grid.resume(stalled);
    EXPECT_FALSE(grid.behind(stalled));
    EXPECT_EQ(stalled + milliseconds(100), grid.next_due()) << "the grid starts again one period on";
    EXPECT_EQ(0u, grid.catch_up(stalled + milliseconds(99), [&] { ++runs; }));
    EXPECT_EQ(1u, grid.catch_up(stalled + milliseconds(100), [&] { ++runs; }));
    EXPECT_EQ(6, runs);
}

TEST(TickGrid, PausedTimeDoesNotCount)
{
    TickGrid grid(milliseconds(100));
    grid.start(T0);
    grid.catch_up(T0 + milliseconds(250), [] {});  // two ticks, 50 ms into the third
    ASSERT_EQ(2u, grid.ticks_done());
    const auto resumed = T0 + seconds(30);
    grid.resume(resumed);
    // A full period follows the resume: the 50 ms already gathered towards the third tick is
    // discarded, not credited.
    EXPECT_EQ(resumed + milliseconds(100), grid.next_due());
    EXPECT_EQ(0u, grid.catch_up(resumed + milliseconds(50), [] {}));
    EXPECT_EQ(2u, grid.ticks_done()) << "the count goes on from where it paused";
}

}  // namespace
