// The signal of each beacon heard over the last minutes, for placing a
// beacon: the technician moves it and watches its RSSI. Every report is a
// point (when it was heard, its RSSI); a stretch between two points longer
// than the beacon's interval allows is a gap, where reports were missed.
//
// Memory is bounded whatever the report rate: at most
// SIGNAL_HISTORY_MAX_BEACONS beacons (the one heard least recently makes
// room) and SIGNAL_HISTORY_MAX_POINTS points each (the oldest make room),
// points older than SIGNAL_HISTORY_SPAN are let go as new ones come.
//
// Plain data, no locks: one owner, one thread (the GUI thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "core/table/tick_grid.h"

// How far back the signal is kept and shown.
constexpr std::chrono::minutes SIGNAL_HISTORY_SPAN{5};
// A beacon at the shortest interval (4 s) gives 75 points in the span;
// this leaves room for a beacon heard several times a second.
constexpr size_t SIGNAL_HISTORY_MAX_POINTS = 2048;
// More than a full list, so that beacons without a row (a search in force,
// a full table) have their signal ready when they get one.
constexpr size_t SIGNAL_HISTORY_MAX_BEACONS = 64;
// Two points further apart than this many intervals have a gap between
// them: at least one report was missed. Half an interval of slack takes
// the beacon's and the radio's jitter.
constexpr double SIGNAL_GAP_INTERVALS = 1.5;

struct SignalPoint {
    SteadyClock::time_point time;
    int8_t rssi;
};

// A beacon's signal over the span that ends at a given moment.
struct SignalTrace {
    std::vector<SignalPoint> points;  // oldest first
    // Indexes i of `points` with a gap between points[i - 1] and points[i].
    std::vector<size_t> gaps_before;
    // Reports missed in the gaps: each gap counts the reports its length
    // leaves room for.
    size_t missed = 0;
    // The interval the gaps are judged by, in seconds; 0: not known (a
    // battery beacon heard too few times to tell), so no gaps.
    double interval_s = 0;
    // True when the interval is the typical spacing of the points rather
    // than one the beacon reported (battery reports carry none).
    bool interval_estimated = false;
    // The beacon has been silent for longer than a gap at the span's end:
    // a report it should have sent is missing now.
    bool overdue = false;
    // Over the points; meaningful only when there are points.
    int min = 0;
    int max = 0;
    double mean = 0;
};

class SignalHistory {
public:
    // A report of `serial` heard at `when` (not earlier than the last one
    // added): its RSSI and its interval (0 for a battery report).
    void add(uint32_t serial, int8_t rssi, uint16_t interval_s, SteadyClock::time_point when);

    // The beacon's points of the span ending at `now`, their gaps and
    // figures; no points for a beacon not heard in it.
    SignalTrace trace(uint32_t serial, SteadyClock::time_point now) const;

    // When the beacon was last heard; false when it is not kept.
    bool last_heard(uint32_t serial, SteadyClock::time_point* when) const;

    size_t beacon_count() const { return beacons_.size(); }
    void clear() { beacons_.clear(); }

private:
    struct Beacon {
        std::deque<SignalPoint> points;
        uint16_t interval_s = 0;  // the last interval it reported; 0: none yet
    };
    void make_room();

    std::unordered_map<uint32_t, Beacon> beacons_;
};

// The dBm scale of a plot of values from `min` to `max`: whole multiples of
// `step`, a little room above and below, never less than two steps high.
struct SignalScale {
    int low;
    int high;
    int step;
};
SignalScale signal_scale(int min, int max);
