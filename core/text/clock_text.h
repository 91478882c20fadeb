// The wall clock as text, the same on every system.
#pragma once

#include <chrono>
#include <string>

using WallClock = std::chrono::system_clock;

// UTC time in ISO 8601 with milliseconds: 2026-12-16T09:41:17.123Z.
std::string iso8601_ms(WallClock::time_point time);
