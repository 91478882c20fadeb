// Home Assistant's MQTT discovery messages for the publisher's beacons and
// its dongle: one config per entity, on
//   HA_PREFIX/COMPONENT/NODE/OBJECT/config
// where NODE names this publisher (its PREFIX/SITE made topic-safe) and
// OBJECT is SERIAL_KEY for a beacon's entity or dongle_KEY for the dongle's.
// Each beacon is a device of its own, identified by its serial number, that
// Home Assistant reaches through the dongle's device. Pure functions, no
// clock; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/beacon_report.h"
#include "mqtt/topics.h"

namespace mqtt {

inline constexpr std::string_view DEFAULT_HA_PREFIX = "homeassistant";

// Sensors expire after about three of the beacon's intervals, never sooner
// than a minute, so one lost report does not make a beacon unavailable.
inline constexpr int HA_EXPIRE_INTERVALS = 3;
inline constexpr int HA_EXPIRE_MIN_S = 60;
// A battery beacon does not say how often it reports: until two reports
// show it, its sensors expire after what the longest interval would give.
inline constexpr int HA_BATTERY_EXPIRE_UNKNOWN_S = 300;
inline constexpr int HA_EXPIRE_MAX_S = 3600;

struct HaIdentity {
    std::string prefix;   // the discovery prefix, "homeassistant"
    std::string node;     // this publisher, topic-safe: "morv_hall-3"
    Topics topics;        // where the states and commands are
    std::string version;  // this program's, for `origin`
};

HaIdentity make_ha_identity(std::string_view ha_prefix, const Topics& topics);

struct HaMessage {
    std::string topic;
    std::string payload;
};

// Seconds after which a beacon's sensors turn unavailable: from its interval
// for an interval beacon, from the longest gap seen between two of its
// reports (0: none seen yet) for a battery beacon; rounded up to whole
// minutes so that small changes do not send the configs again.
int ha_expire_after_s(const BeaconReport& beacon, int longest_gap_s);

// Every config of one beacon (which entities depends on its kind).
std::vector<HaMessage> ha_beacon_configs(const HaIdentity& id, const BeaconReport& beacon, int expire_after_s);

// The dongle's device and its entities, with the firmware texts it reported.
std::vector<HaMessage> ha_dongle_configs(const HaIdentity& id, const std::string& device_firmware,
                                         const std::string& module_firmware);

// The subscription that finds our own configs on the broker.
std::string ha_own_configs_filter(const HaIdentity& id);
// Home Assistant's birth and last will topic.
std::string ha_status_topic(const HaIdentity& id);

// What one of our config topics names: a beacon's serial (or none for the
// dongle's) and the entity. nullopt for a topic that is not one a publisher
// with this identity could have written today (an unknown entity, a
// component that does not match it, a serial written otherwise than we
// write it).
struct HaConfigTopic {
    std::optional<uint32_t> serial;
    std::string key;
};
std::optional<HaConfigTopic> parse_ha_config_topic(const HaIdentity& id, std::string_view topic);

}  // namespace mqtt
