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

struct HaIdentity {
    std::string prefix;   // the discovery prefix, "homeassistant"
    std::string node;     // this publisher, topic-safe: "morv_hall-3" (see ha_node_id)
    Topics topics;        // where the states and commands are
    std::string version;  // this program's, for `origin`
};

// The node id of the publisher under PREFIX/SITE: PREFIX_SITE when the
// prefix is one level of A-Z a-z 0-9 - and the site holds nothing but
// A-Z a-z 0-9 _ - (the id every earlier version gave, so existing entities
// stay; the first _ tells where the site begins); otherwise PREFIX/SITE with
// every other character made _ and a stable hash of PREFIX/SITE as typed
// after it, so that "hall.3", "hall 3" and "hall_3" are three nodes.
std::string ha_node_id(const Topics& topics);

HaIdentity make_ha_identity(std::string_view ha_prefix, const Topics& topics);

struct HaMessage {
    std::string topic;
    std::string payload;
};

// Every config of one beacon (which entities depends on its kind). Each
// entity is available while the publisher is online and the beacon is heard
// (its availability topic), all of them: a silent beacon's last values are
// never shown as live. Last heard needs only the publisher: it stays true.
std::vector<HaMessage> ha_beacon_configs(const HaIdentity& id, const BeaconReport& beacon);

// The dongle's device and its entities, with the firmware texts it reported
// and its USB serial number (each left out when empty).
std::vector<HaMessage> ha_dongle_configs(const HaIdentity& id, const std::string& device_firmware,
                                         const std::string& module_firmware, const std::string& serial);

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
