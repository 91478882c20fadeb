#include "mqtt/ha_discovery.h"

#include <algorithm>
#include <cstring>

#include "mqtt/publisher_core.h"

namespace mqtt {

namespace {

// Anyone who may write under our node could flood the read at start; what
// is beyond this is left for the next start.
constexpr size_t MAX_FOUND_CONFIGS = 4096;

}  // namespace

std::vector<Subscription> ha_subscriptions(const HaOptions& options, const Topics& topics)
{
    const HaIdentity id = make_ha_identity(options.prefix, topics);
    Subscription status{ha_status_topic(id)};
    // A retained "online" is from before; only a live one re-announces, and
    // a live one must not look retained when Home Assistant retains its birth.
    status.retain_as_published = false;
    Subscription own_configs{ha_own_configs_filter(id)};
    // What an earlier run left still arrives; our own configs going out now
    // do not come back to be read.
    own_configs.no_local = true;
    return {std::move(status), std::move(own_configs)};
}

HaDiscovery::HaDiscovery(HaOptions options, const Topics& topics, SerialFilter filter, BrokerOutput& broker)
    : options_(std::move(options)), id_(make_ha_identity(options_.prefix, topics)), filter_(std::move(filter)),
      broker_(broker), random_(options_.seed)
{
}

HaDiscovery::Signature HaDiscovery::signature(const Beacon& beacon)
{
    Signature out;
    out.kind = beacon.latest.report_kind;
    std::memcpy(out.name, beacon.latest.name, BEACON_NAME_BYTES);
    return out;
}

void HaDiscovery::announce(Beacon& beacon)
{
    const Signature wanted = signature(beacon);
    bool complete = true;
    std::set<std::string> held;
    for (const HaMessage& config : ha_beacon_configs(id_, beacon.latest)) {
        held.insert(config.topic);
        if (broker_.publish(config.topic, config.payload, true))
            counters_.configs += 1;
        else
            complete = false;
    }
    // Entities the beacon no longer has (it changed its kind).
    for (const std::string& topic : beacon.topics) {
        if (held.contains(topic))
            continue;
        if (broker_.publish(topic, "", true)) {
            counters_.removals += 1;
        } else {
            held.insert(topic);  // removed at the next announcement
            complete = false;
        }
    }
    beacon.topics = std::move(held);
    if (complete)
        beacon.announced = wanted;
    else
        beacon.announced.reset();
}

void HaDiscovery::announce_dongle()
{
    const DongleFacts facts = dongle_facts_.value_or(DongleFacts{});
    bool complete = true;
    for (const HaMessage& config :
         ha_dongle_configs(id_, facts.device_firmware, facts.module_firmware, facts.serial)) {
        dongle_topics_.insert(config.topic);
        if (broker_.publish(config.topic, config.payload, true))
            counters_.configs += 1;
        else
            complete = false;
    }
    dongle_announced_ = complete;
}

void HaDiscovery::remove(const std::string& topic)
{
    if (broker_.publish(topic, "", true))
        counters_.removals += 1;
}

void HaDiscovery::connected(SteadyTime now)
{
    connected_ = true;
    if (!read_started_) {
        read_started_ = true;
        read_started_at_ = now;
        reading_until_ = now + HA_OWN_CONFIGS_READ;
    }
    // The broker may have lost what it held: everything again.
    reannounce_at_.reset();
    announce_dongle();
    for (auto& [serial, beacon] : beacons_)
        if (beacon.heard)
            announce(beacon);
    next_forget_check_ = now + HA_FORGET_CHECK;
}

void HaDiscovery::disconnected()
{
    connected_ = false;
}

void HaDiscovery::beacon_heard(const BeaconReport& report, SteadyTime now)
{
    if (!filter_.allows(report.serial_number))
        return;
    Beacon& beacon = beacons_[report.serial_number];
    beacon.latest = report;
    beacon.heard = true;
    beacon.last_heard = now;
    if (connected_ && beacon.announced != signature(beacon))
        announce(beacon);
}

void HaDiscovery::dongle(const std::string& device_firmware, const std::string& module_firmware,
                         const std::string& serial)
{
    DongleFacts facts{device_firmware, module_firmware, serial};
    if (dongle_facts_ == facts && dongle_announced_)
        return;
    dongle_facts_ = std::move(facts);
    if (connected_)
        announce_dongle();
    else
        dongle_announced_ = false;
}

bool HaDiscovery::message(const std::string& topic, const std::string& payload, size_t payload_size, bool retain,
                          SteadyTime now)
{
    if (topic == ha_status_topic(id_)) {
        // Only a live birth message: a retained one is there from before and
        // was answered by the announcement at connecting.
        if (!retain && payload == HA_ONLINE && !reannounce_at_) {
            std::uniform_int_distribution<long long> delay(HA_REANNOUNCE_DELAY_MIN.count(),
                                                           HA_REANNOUNCE_DELAY_MAX.count());
            reannounce_at_ = now + std::chrono::milliseconds(delay(random_));
        }
        return true;
    }
    const std::string head = id_.prefix + "/";
    if (!topic.starts_with(head) || !topic.ends_with("/config"))
        return false;
    if (reading_until_ && payload_size > 0 && found_.size() < MAX_FOUND_CONFIGS)
        found_.insert(topic);
    return true;
}

void HaDiscovery::settle_found(SteadyTime)
{
    for (const std::string& topic : found_) {
        const std::optional<HaConfigTopic> parsed = parse_ha_config_topic(id_, topic);
        if (!parsed) {
            remove(topic);  // an entity this program no longer has
            continue;
        }
        if (!parsed->serial) {
            if (!dongle_topics_.contains(topic))
                remove(topic);
            continue;
        }
        const uint32_t serial = *parsed->serial;
        if (!filter_.allows(serial)) {
            remove(topic);
            continue;
        }
        Beacon& beacon = beacons_[serial];
        if (beacon.heard) {
            if (!beacon.topics.contains(topic))
                remove(topic);
            continue;
        }
        // Not heard yet: it may be a beacon with a long interval. Kept until
        // it has been silent for forget_after, counted from now.
        beacon.last_heard = read_started_at_;
        beacon.topics.insert(topic);
    }
    found_.clear();
}

void HaDiscovery::forget_silent(SteadyTime now, std::vector<uint32_t>* forgotten)
{
    for (auto it = beacons_.begin(); it != beacons_.end();) {
        Beacon& beacon = it->second;
        if (now - beacon.last_heard < options_.forget_after) {
            ++it;
            continue;
        }
        std::set<std::string> left;
        for (const std::string& topic : beacon.topics) {
            if (broker_.publish(topic, "", true))
                counters_.removals += 1;
            else
                left.insert(topic);
        }
        if (left.empty()) {
            forgotten->push_back(it->first);
            it = beacons_.erase(it);
        } else {
            beacon.topics = std::move(left);
            ++it;
        }
    }
}

bool HaDiscovery::tick(SteadyTime now, std::vector<uint32_t>* forgotten)
{
    if (reading_until_ && now >= *reading_until_) {
        reading_until_.reset();
        if (connected_)
            settle_found(now);
        else
            found_.clear();
    }
    if (!connected_)
        return false;
    bool resend = false;
    if (reannounce_at_ && now >= *reannounce_at_) {
        reannounce_at_.reset();
        announce_dongle();
        for (auto& [serial, beacon] : beacons_)
            if (beacon.heard)
                announce(beacon);
        resend = true;
    }
    if (now >= next_forget_check_) {
        forget_silent(now, forgotten);
        next_forget_check_ = now + HA_FORGET_CHECK;
    }
    return resend;
}

std::optional<SteadyTime> HaDiscovery::next_due() const
{
    std::optional<SteadyTime> next = reading_until_;
    if (connected_) {
        if (reannounce_at_)
            next = next ? std::min(*next, *reannounce_at_) : *reannounce_at_;
        if (!beacons_.empty())
            next = next ? std::min(*next, next_forget_check_) : next_forget_check_;
    }
    return next;
}

}  // namespace mqtt
