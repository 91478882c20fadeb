// Per-beacon publishing rate: a beacon's state goes out when it changed, and
// at most once per minimum interval. A change that comes too soon is held
// and goes out as soon as the interval has passed, so the last state of a
// beacon is never lost, however fast its reports come. A beacon still heard
// is sent again at least every STATE_REFRESH (or the minimum interval, if
// longer) though nothing changed, so that its last_heard stays true and a
// subscriber's freshness check (expire_after) holds. Single-threaded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mqtt {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds STATE_REFRESH{30};

class RateLimiter {
public:
    explicit RateLimiter(std::chrono::milliseconds min_interval) : min_interval_(min_interval) {}

    enum class Decision {
        PUBLISH_NOW,  // publish the state now, then call published()
        HELD,         // changed, but too soon: due() will name it
        UNCHANGED,    // the broker already has this state, sent recently
    };

    // A beacon's state, told apart from others by `key`, at `now`.
    Decision offer(uint32_t serial, const std::string& key, SteadyTime now);

    // The state with `key` went to the broker at `now`.
    void published(uint32_t serial, const std::string& key, SteadyTime now);

    // Beacons with a held change whose interval has passed, in serial order.
    std::vector<uint32_t> due(SteadyTime now) const;

    // When the next held change falls due; nullopt when none is held.
    std::optional<SteadyTime> next_due() const;

    // The beacon is gone (or the broker must be told everything again).
    void forget(uint32_t serial);
    void forget_all() { beacons_.clear(); }

    std::chrono::milliseconds refresh_interval() const
    {
        return std::max<std::chrono::milliseconds>(STATE_REFRESH, min_interval_);
    }

private:
    struct Beacon {
        SteadyTime last_published{};
        std::string published_key;
        bool held = false;
    };
    std::chrono::milliseconds min_interval_;
    std::map<uint32_t, Beacon> beacons_;
};

}  // namespace mqtt
