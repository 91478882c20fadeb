/*
 * Decides from the times of reports whether a beacon is still there. heard() marks a beacon online
 * and learns its longest gap between reports. From that gap or the beacon's own interval
 * silence_limit_s() derives the deadline that fall_silent() and next_due() share. The caller
 * supplies the time; no clock is read here.
 */
#include "mqtt/beacon_presence.h"

#include <algorithm>

namespace mqtt {

namespace {

// A gap longer than this is an outage (of the dongle, of the radio), not
// the beacon's period: it does not stretch the limit.
constexpr int LONGEST_COUNTED_GAP_S = SILENCE_LIMIT_MAX_S / SILENCE_LIMIT_INTERVALS;

}  // namespace

int silence_limit_s(const BeaconReport& beacon, int longest_gap_s)
{
    // A battery beacon's period is learned: until a gap of at least one whole second is counted,
    // the unknown limit stands in.
    int seconds = 0;
    if (beacon.report_kind == REPORT_KIND_INTERVAL)
        seconds = SILENCE_LIMIT_INTERVALS * beacon.interval;
    else if (longest_gap_s <= 0)
        seconds = BATTERY_SILENCE_UNKNOWN_S;
    else
        seconds = SILENCE_LIMIT_INTERVALS * longest_gap_s;
    return std::clamp(seconds, SILENCE_LIMIT_MIN_S, SILENCE_LIMIT_MAX_S);
}

void BeaconPresence::heard(const BeaconReport& report, SteadyTime now)
{
    // Look up before operator[] inserts the serial, or a first report would pass for a later one
    // and count a gap from a default last_heard.
    const auto found = beacons_.find(report.serial_number);
    Beacon& beacon = beacons_[report.serial_number];
    if (found != beacons_.end()) {
        const auto gap = std::chrono::duration_cast<std::chrono::seconds>(now - beacon.last_heard).count();
        if (gap <= LONGEST_COUNTED_GAP_S)
            beacon.longest_gap_s = std::max(beacon.longest_gap_s, static_cast<int>(gap));
    }
    beacon.latest = report;
    beacon.last_heard = now;
    beacon.online = true;
}

void BeaconPresence::left(uint32_t serial)
{
    // The entry stays, so the learned gap survives until the beacon is heard again; forget() drops
    // it too.
    if (const auto found = beacons_.find(serial); found != beacons_.end())
        found->second.online = false;
}

void BeaconPresence::forget(uint32_t serial)
{
    beacons_.erase(serial);
}

SteadyTime BeaconPresence::deadline(const Beacon& beacon) const
{
    return beacon.last_heard + std::chrono::seconds(silence_limit_s(beacon.latest, beacon.longest_gap_s));
}

std::vector<uint32_t> BeaconPresence::fall_silent(SteadyTime now)
{
    std::vector<uint32_t> out;
    for (auto& [serial, beacon] : beacons_) {
        // A deadline equal to now counts as passed, so a caller that wakes exactly at next_due()
        // finds its beacon. Clearing online reports each silence once.
        if (beacon.online && deadline(beacon) <= now) {
            beacon.online = false;
            out.push_back(serial);
        }
    }
    return out;
}

std::optional<SteadyTime> BeaconPresence::next_due() const
{
    std::optional<SteadyTime> next;
    // Offline beacons are skipped, since their passed deadlines would be due forever; with none
    // online the result is empty.
    for (const auto& [serial, beacon] : beacons_)
        if (beacon.online)
            next = next ? std::min(*next, deadline(beacon)) : deadline(beacon);
    return next;
}

bool BeaconPresence::online(uint32_t serial) const
{
    const auto found = beacons_.find(serial);
    return found != beacons_.end() && found->second.online;
}

std::vector<std::pair<uint32_t, bool>> BeaconPresence::all() const
{
    std::vector<std::pair<uint32_t, bool>> out;
    for (const auto& [serial, beacon] : beacons_)
        out.emplace_back(serial, beacon.online);
    return out;
}

}  // namespace mqtt
