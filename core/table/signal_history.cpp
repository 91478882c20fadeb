/*
 * Keeps a bounded run of timed signal readings per beacon and turns it on request into a trace
 * with gaps, missed reports and figures; a separate function picks the axis limits for a plot.
 * Readings enter through add, which trims that beacon's deque and evicts another beacon when a new
 * one finds the map full, while trace and last_heard only read. One beacon's readings must arrive
 * in time order, because trimming looks at the front and the last-heard time at the back.
 */
#include "core/table/signal_history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The spacing of most of the points: the median gap between neighbours,
// in seconds; 0 when there are too few to tell.
double typical_spacing_s(const std::vector<SignalPoint>& points)
{
    // Two spacings at least, so that one missed report does not set it.
    constexpr size_t LEAST_SPACINGS = 2;
    if (points.size() < LEAST_SPACINGS + 1)
        return 0;
    std::vector<double> spacings;
    spacings.reserve(points.size() - 1);
    for (size_t i = 1; i < points.size(); ++i)
        spacings.push_back(std::chrono::duration<double>(points[i].time - points[i - 1].time).count());
    const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
    // Puts only the middle value in its place, which is cheaper than a full sort and enough here.
    std::nth_element(spacings.begin(), middle, spacings.end());
    return *middle;
}

int floor_to(int value, int step)
{
    // Integer division would round toward zero: -69 in steps of 10 must give -70, not -60.
    return static_cast<int>(std::floor(static_cast<double>(value) / step)) * step;
}

int ceil_to(int value, int step)
{
    return static_cast<int>(std::ceil(static_cast<double>(value) / step)) * step;
}

}  // namespace

void SignalHistory::add(uint32_t serial, int8_t rssi, uint16_t interval_s, SteadyClock::time_point when)
{
    auto found = beacons_.find(serial);
    if (found == beacons_.end()) {
        // Room is made before the new entry goes in, since make_room would pick an entry without
        // points.
        if (beacons_.size() >= SIGNAL_HISTORY_MAX_BEACONS)
            make_room();
        found = beacons_.emplace(serial, Beacon{}).first;
    }
    Beacon& beacon = found->second;
    // A battery report carries 0 and must not wipe out the interval learned earlier.
    if (interval_s != 0)
        beacon.interval_s = interval_s;
    std::deque<SignalPoint>& points = beacon.points;
    // Trimming before the push keeps the size within the limit and never drops the new point.
    while (!points.empty() && (points.front().time < when - SIGNAL_HISTORY_SPAN ||
                               points.size() >= SIGNAL_HISTORY_MAX_POINTS))
        points.pop_front();
    points.push_back(SignalPoint{when, rssi});
}

void SignalHistory::make_room()
{
    // The beacon heard least recently goes.
    auto oldest = beacons_.end();
    for (auto it = beacons_.begin(); it != beacons_.end(); ++it) {
        if (oldest == beacons_.end() || it->second.points.empty() ||
            (!oldest->second.points.empty() && it->second.points.back().time < oldest->second.points.back().time))
            oldest = it;
    }
    if (oldest != beacons_.end())
        beacons_.erase(oldest);
}

bool SignalHistory::last_heard(uint32_t serial, SteadyClock::time_point* when) const
{
    const auto found = beacons_.find(serial);
    if (found == beacons_.end() || found->second.points.empty())
        return false;
    *when = found->second.points.back().time;
    return true;
}

SignalTrace SignalHistory::trace(uint32_t serial, SteadyClock::time_point now) const
{
    SignalTrace trace;
    const auto found = beacons_.find(serial);
    if (found == beacons_.end())
        return trace;
    const Beacon& beacon = found->second;
    const SteadyClock::time_point since = now - SIGNAL_HISTORY_SPAN;
    // Points age out only when their beacon reports again, so a silent beacon can still hold some
    // older than the span.
    for (const SignalPoint& point : beacon.points)
        if (point.time >= since && point.time <= now)
            trace.points.push_back(point);
    // The code below needs at least one point for back() and for the mean's divisor.
    if (trace.points.empty())
        return trace;

    trace.interval_s = beacon.interval_s;
    if (trace.interval_s == 0) {
        trace.interval_s = typical_spacing_s(trace.points);
        trace.interval_estimated = trace.interval_s > 0;
    }

    int min = std::numeric_limits<int>::max();
    int max = std::numeric_limits<int>::min();
    double sum = 0;
    for (size_t i = 0; i < trace.points.size(); ++i) {
        const int rssi = trace.points[i].rssi;
        min = std::min(min, rssi);
        max = std::max(max, rssi);
        sum += rssi;
        if (i == 0 || trace.interval_s <= 0)
            continue;
        const double apart = std::chrono::duration<double>(trace.points[i].time - trace.points[i - 1].time).count();
        if (apart > SIGNAL_GAP_INTERVALS * trace.interval_s) {
            trace.gaps_before.push_back(i);
            // The reports that would have come in between.
            trace.missed += static_cast<size_t>(std::max(1.0, std::round(apart / trace.interval_s) - 1));
        }
    }
    if (trace.interval_s > 0) {
        const double silent = std::chrono::duration<double>(now - trace.points.back().time).count();
        trace.overdue = silent > SIGNAL_GAP_INTERVALS * trace.interval_s;
    }
    trace.min = min;
    trace.max = max;
    trace.mean = sum / static_cast<double>(trace.points.size());
    return trace;
}

SignalScale signal_scale(int min, int max)
{
    // Room above and below, so that the extremes do not sit on the frame.
    constexpr int MARGIN_DB = 2;
    constexpr int STEP_DB = 10;
    constexpr int WIDE_STEP_DB = 20;
    constexpr int LEAST_STEPS = 2;
    constexpr int MOST_STEPS = 6;  // more labels than this crowd a short plot
    if (min > max)
        std::swap(min, max);
    // Values from -67 to -43 widen to -69 and -41, then snap outward to -70 and -40.
    SignalScale scale{floor_to(min - MARGIN_DB, STEP_DB), ceil_to(max + MARGIN_DB, STEP_DB), STEP_DB};
    // For -95 to -20, steps of 10 give -100 to -10, nine steps; steps of 20 give -100 to 0, five
    // steps.
    if ((scale.high - scale.low) / scale.step > MOST_STEPS)
        scale = SignalScale{floor_to(min - MARGIN_DB, WIDE_STEP_DB), ceil_to(max + MARGIN_DB, WIDE_STEP_DB),
                            WIDE_STEP_DB};
    // A flat signal at -55 gives -60 to -50, one step, so low drops to -70.
    while ((scale.high - scale.low) / scale.step < LEAST_STEPS) {
        // Grow toward the weaker side first: signals sit well below 0 dBm.
        scale.low -= scale.step;
        if ((scale.high - scale.low) / scale.step < LEAST_STEPS)
            scale.high += scale.step;
    }
    return scale;
}
