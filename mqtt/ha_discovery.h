// Home Assistant discovery over the publisher's session: announces the
// dongle and every beacon heard as devices (retained configs, see
// ha_config.h), announces a beacon again when what its configs say changes
// (its kind or name), sends everything again a few seconds after
// Home Assistant says it is back online, and removes the configs of a
// beacon silent for `forget_after`. At the first connection it reads, for
// HA_OWN_CONFIGS_READ, the configs this publisher left on the broker
// before: those of no beacon it could publish are removed at once, the rest
// are forgotten like a beacon last heard at that moment unless it is heard.
//
// Driven by PublisherCore from its one thread, with the time passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/beacon_report.h"
#include "mqtt/ha_config.h"
#include "mqtt/subscription.h"
#include "mqtt/rate_limiter.h"
#include "mqtt/serial_filter.h"

namespace mqtt {

class BrokerOutput;

inline constexpr std::chrono::seconds HA_DEFAULT_FORGET_AFTER{24 * 3600};
inline constexpr std::chrono::seconds HA_OWN_CONFIGS_READ{3};
// Home Assistant asks everyone at once when it starts: answer after a
// random delay in this range, so that bridges do not all answer together.
inline constexpr std::chrono::milliseconds HA_REANNOUNCE_DELAY_MIN{1000};
inline constexpr std::chrono::milliseconds HA_REANNOUNCE_DELAY_MAX{5000};
inline constexpr std::chrono::seconds HA_FORGET_CHECK{1};
inline constexpr std::string_view HA_ONLINE = "online";

struct HaOptions {
    std::string prefix{DEFAULT_HA_PREFIX};
    std::chrono::seconds forget_after = HA_DEFAULT_FORGET_AFTER;
    uint32_t seed = 0;  // for the re-announce delay
    std::string dongle_serial;  // the dongle's USB serial number, when known
};

struct HaCounters {
    uint64_t configs = 0;   // config messages sent
    uint64_t removals = 0;  // configs removed (empty retained messages)
};

// What the session must subscribe to for discovery: Home Assistant's status
// and this publisher's own configs, each with the options it is read by.
std::vector<Subscription> ha_subscriptions(const HaOptions& options, const Topics& topics);

class HaDiscovery {
public:
    HaDiscovery(HaOptions options, const Topics& topics, SerialFilter filter, BrokerOutput& broker);

    void connected(SteadyTime now);
    void disconnected();
    // Every report applied to the table, of a beacon the filter allows.
    void beacon_heard(const BeaconReport& beacon, SteadyTime now);
    void dongle(const std::string& device_firmware, const std::string& module_firmware, const std::string& serial);
    // A message on one of ha_subscriptions(); `payload` may be cut short of
    // `payload_size`. False when the topic is none of ours.
    bool message(const std::string& topic, const std::string& payload, size_t payload_size, bool retain,
                 SteadyTime now);
    // Due work. True when Home Assistant asked for everything again and the
    // configs have just gone out: the caller then sends every availability
    // and state again. `forgotten` gets the beacons whose configs were just
    // removed (silent for forget_after): the caller removes their states.
    bool tick(SteadyTime now, std::vector<uint32_t>* forgotten);
    std::optional<SteadyTime> next_due() const;

    const HaCounters& counters() const { return counters_; }
    size_t beacons_known() const { return beacons_.size(); }

private:
    // What a beacon's configs say that its reports can change. Compared on
    // every report, so kept free of allocations.
    struct Signature {
        uint8_t kind = 0;
        uint8_t name[BEACON_NAME_BYTES] = {};
        bool operator==(const Signature&) const = default;
    };
    struct Beacon {
        BeaconReport latest{};
        bool heard = false;         // false: adopted from the broker at start, not heard since
        SteadyTime last_heard{};
        std::optional<Signature> announced;  // what the broker's configs say; none: announce again
        std::set<std::string> topics;        // config topics the broker holds for it
    };

    static Signature signature(const Beacon& beacon);
    void announce(Beacon& beacon);
    void announce_dongle();
    void remove(const std::string& topic);
    void settle_found(SteadyTime now);
    void forget_silent(SteadyTime now, std::vector<uint32_t>* forgotten);

    HaOptions options_;
    HaIdentity id_;
    SerialFilter filter_;
    BrokerOutput& broker_;
    std::minstd_rand random_;

    bool connected_ = false;
    std::map<uint32_t, Beacon> beacons_;
    struct DongleFacts {
        std::string device_firmware, module_firmware, serial;
        bool operator==(const DongleFacts&) const = default;
    };
    std::optional<DongleFacts> dongle_facts_;
    bool dongle_announced_ = false;
    std::set<std::string> dongle_topics_;

    bool read_started_ = false;
    std::optional<SteadyTime> reading_until_;
    SteadyTime read_started_at_{};
    std::set<std::string> found_;

    std::optional<SteadyTime> reannounce_at_;
    SteadyTime next_forget_check_{};
    HaCounters counters_;
};

}  // namespace mqtt
