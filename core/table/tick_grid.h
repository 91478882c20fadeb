// Timers that run on a fixed grid of ticks from an epoch (the ageing and the
// configuration cycle): tick k falls due `period` x k after the epoch. A
// front end runs the ticks that fell due when it wakes, and sets its timer
// for the next tick that changes anything; ticks between change nothing and
// are run together when it wakes.
//
// Plain arithmetic on a steady clock; no locks: one owner, one thread.
#pragma once

#include <chrono>
#include <cstdint>

using SteadyClock = std::chrono::steady_clock;

class TickGrid {
public:
    explicit TickGrid(std::chrono::milliseconds period) : period_(period) {}

    // A new grid from `now`: no tick run yet.
    void start(SteadyClock::time_point now)
    {
        epoch_ = now;
        done_ = 0;
    }

    // Moves the grid so that the next tick falls one period after `now`:
    // a paused time, or a stall too long to catch up, does not count.
    void resume(SteadyClock::time_point now) { epoch_ = now - period_ * static_cast<int64_t>(done_); }

    // Runs `run()` once for each tick due at `now` not yet run, at most
    // `limit` of them. Returns how many ran.
    template <typename Run>
    uint64_t catch_up(SteadyClock::time_point now, Run&& run, uint64_t limit = UINT64_MAX)
    {
        uint64_t ran = 0;
        while (ran < limit && due_at(done_ + 1) <= now) {
            run();
            ++done_;
            ++ran;
        }
        return ran;
    }

    // How many ticks are due at `now` that have not run.
    uint64_t pending(SteadyClock::time_point now) const;

    // True when a tick is due at `now` that has not run.
    bool behind(SteadyClock::time_point now) const { return due_at(done_ + 1) <= now; }

    // When the tick `ahead` ticks after the last one run falls due.
    SteadyClock::time_point next_due(uint64_t ahead = 1) const { return due_at(done_ + ahead); }

    // Milliseconds from `now` until the tick `ahead` ticks after the last one
    // run, for a timer: see ms_until_grid_tick.
    int ms_until(uint64_t ahead, SteadyClock::time_point now) const;

    uint64_t ticks_done() const { return done_; }
    std::chrono::milliseconds period() const { return period_; }

private:
    SteadyClock::time_point due_at(uint64_t tick) const { return epoch_ + period_ * static_cast<int64_t>(tick); }

    std::chrono::milliseconds period_;
    SteadyClock::time_point epoch_{};
    uint64_t done_ = 0;
};

// Milliseconds from `now` until tick number `tick` of the grid that starts at
// `epoch` with `period` between ticks, rounded up; at least 1, also for a
// tick that is already overdue (a timer handler that ran late, or another
// timer's handler that came first), so that the timer set with it fires at
// once and runs the tick, never waits for a wrapped-around time.
int ms_until_grid_tick(SteadyClock::time_point epoch, std::chrono::milliseconds period, uint64_t tick,
                       SteadyClock::time_point now);
