/*
 * Judges each beacon's state by the key and time of its last publish. offer() only decides and
 * sets or clears the held flag; the caller must report a publish through published(), which alone
 * stores the new key and time and so starts the next interval. due() and next_due() read the held
 * flags and change nothing.
 */
#include "mqtt/rate_limiter.h"

namespace mqtt {

RateLimiter::Decision RateLimiter::offer(uint32_t serial, const std::string& key, SteadyTime now)
{
    const auto found = beacons_.find(serial);
    if (found == beacons_.end())
        return Decision::PUBLISH_NOW;
    Beacon& beacon = found->second;
    if (key == beacon.published_key) {
        // Back to what the broker has: nothing is owed any more, unless the
        // broker's copy is so old that its last_heard would mislead.
        beacon.held = false;
        return now - beacon.last_published >= refresh_interval() ? Decision::PUBLISH_NOW : Decision::UNCHANGED;
    }
    if (now - beacon.last_published >= min_interval_)
        return Decision::PUBLISH_NOW;
    // With a 10 s interval and a publish at 0 s, a change at 4 s is held and next_due() gives 10
    // s.
    beacon.held = true;
    return Decision::HELD;
}

void RateLimiter::published(uint32_t serial, const std::string& key, SteadyTime now)
{
    Beacon& beacon = beacons_[serial];
    beacon.last_published = now;
    beacon.published_key = key;
    beacon.held = false;
}

std::vector<uint32_t> RateLimiter::due(SteadyTime now) const
{
    std::vector<uint32_t> serials;
    // A held beacon is named again on later calls until published(), forget() or an offer() of the
    // published key ends the hold.
    for (const auto& [serial, beacon] : beacons_)
        if (beacon.held && now - beacon.last_published >= min_interval_)
            serials.push_back(serial);
    return serials;
}

std::optional<SteadyTime> RateLimiter::next_due() const
{
    std::optional<SteadyTime> next;
    for (const auto& [serial, beacon] : beacons_)
        if (beacon.held && (!next || beacon.last_published + min_interval_ < *next))
            next = beacon.last_published + min_interval_;
    return next;
}

void RateLimiter::forget(uint32_t serial)
{
    beacons_.erase(serial);
}

}  // namespace mqtt
