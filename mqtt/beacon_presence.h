// Whether a beacon is still heard, as its availability topic tells it: a
// beacon is "online" from its report until it has been silent for about
// three of its intervals (never less than a minute), or until it leaves the
// table, whichever comes first. A battery beacon does not say how often it
// reports: the longest gap seen between two of its reports stands in for
// its interval. Plain data for PublisherCore's one thread; the time passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/protocol/beacon_report.h"
#include "mqtt/rate_limiter.h"

namespace mqtt {

inline constexpr std::string_view BEACON_AVAILABLE = "online";
inline constexpr std::string_view BEACON_NOT_AVAILABLE = "offline";

inline constexpr int SILENCE_LIMIT_INTERVALS = 3;
inline constexpr int SILENCE_LIMIT_MIN_S = 60;
// Until two reports of a battery beacon show its period.
inline constexpr int BATTERY_SILENCE_UNKNOWN_S = 300;
inline constexpr int SILENCE_LIMIT_MAX_S = 3600;

// Seconds of silence after which the beacon counts as no longer heard:
// from its interval for an interval beacon, from the longest gap seen
// between two of its reports (0: none seen yet) for a battery beacon.
int silence_limit_s(const BeaconReport& beacon, int longest_gap_s);

class BeaconPresence {
public:
    // A report of the beacon applied to the table.
    void heard(const BeaconReport& beacon, SteadyTime now);
    // The beacon left the table: it is offline until heard again.
    void left(uint32_t serial);
    // The beacon is no longer followed at all.
    void forget(uint32_t serial);

    // Beacons that are online and whose silence limit has passed by `now`;
    // they count as offline from here on.
    std::vector<uint32_t> fall_silent(SteadyTime now);
    std::optional<SteadyTime> next_due() const;

    bool known(uint32_t serial) const { return beacons_.contains(serial); }
    bool online(uint32_t serial) const;
    // Every beacon followed, with whether it is online.
    std::vector<std::pair<uint32_t, bool>> all() const;

private:
    struct Beacon {
        BeaconReport latest{};
        SteadyTime last_heard{};
        int longest_gap_s = 0;
        bool online = false;
    };
    SteadyTime deadline(const Beacon& beacon) const;

    std::map<uint32_t, Beacon> beacons_;
};

}  // namespace mqtt
