/*
 * Formats a wall clock time as UTC text by splitting it into a calendar date and a time of day.
 */
#include "core/text/clock_text.h"

#include <cstdio>

std::string iso8601_ms(WallClock::time_point time)
{
    // The standard calendar, not gmtime_r: the same on every system.
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day from going negative before 1970: 1 ms
    // before the epoch gives 1969-12-31T23:59:59.999Z.
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}
