/*
 * Turns positions on the tick grid into timer waits and counts of overdue ticks. The grid's state
 * is the epoch, the period and the ticks already run; both methods here only read it.
 */
#include "core/table/tick_grid.h"

#include <algorithm>
#include <limits>

int ms_until_grid_tick(SteadyClock::time_point epoch, std::chrono::milliseconds period, uint64_t tick,
                       SteadyClock::time_point now)
{
    // Signed throughout: an overdue tick gives a negative wait, not a huge one.
    const auto ticks = static_cast<int64_t>(std::min<uint64_t>(tick, std::numeric_limits<int32_t>::max()));
    const SteadyClock::time_point when = epoch + period * ticks;
    // Rounding up keeps a timer from firing before its tick: 0.2 ms left gives 1, not 0.
    const int64_t wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<int64_t>(wait, 1, std::numeric_limits<int>::max()));
}

int TickGrid::ms_until(uint64_t ahead, SteadyClock::time_point now) const
{
    return ms_until_grid_tick(epoch_, period_, done_ + ahead, now);
}

uint64_t TickGrid::pending(SteadyClock::time_point now) const
{
    // The cast below is unsigned, so a negative elapsed time must not reach it.
    if (now <= epoch_)
        return 0;
    // Division drops the unfinished period: 600 ms into a 250 ms grid, 2 ticks are due.
    const auto due = static_cast<uint64_t>((now - epoch_) / period_);
    return due > done_ ? due - done_ : 0;
}
