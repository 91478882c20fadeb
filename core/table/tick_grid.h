// Timers that run on a fixed grid of ticks from an epoch (the ageing and the
// configuration cycle): how long to wait for a given tick of the grid.
//
// Plain arithmetic on a steady clock; no state, any thread.
#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds from `now` until tick number `tick` of the grid that starts at
// `epoch` with `period` between ticks, rounded up; at least 1, also for a
// tick that is already overdue (a timer handler that ran late, or another
// timer's handler that came first), so that the timer set with it fires at
// once and runs the tick, never waits for a wrapped-around time.
int ms_until_grid_tick(std::chrono::steady_clock::time_point epoch, std::chrono::milliseconds period,
                       uint64_t tick, std::chrono::steady_clock::time_point now);
