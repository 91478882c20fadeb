/*
 * Builds Home Assistant discovery topics and JSON payloads and reads such topics back. Two tables
 * drive both directions: ha_beacon_configs and ha_dongle_configs walk them to write configs, and
 * parse_ha_config_topic walks them to decide whether a topic found on the broker is one they could
 * have written. Topics, unique ids and device links all derive from HaIdentity, whose node comes
 * from ha_node_id, so a change there moves every entity. HaDiscovery publishes the results
 * retained and clears topics that drop out of them. No state is kept between calls.
 */
#include "mqtt/ha_config.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/protocol/configure_payload.h"
#include "core/settings/settings_check.h"
#include "core/text/beacon_name.h"
#include "core/text/utf8.h"
#include "mqtt/beacon_json.h"

namespace mqtt {

namespace {

using nlohmann::ordered_json;

// These are both a level of the config topic and what parse_ha_config_topic compares, so changing
// an entity's component makes its old retained topic unparseable, and HaDiscovery::settle_found
// then removes it.
constexpr std::string_view SENSOR = "sensor";
constexpr std::string_view BINARY_SENSOR = "binary_sensor";
constexpr std::string_view TEXT = "text";
constexpr std::string_view SELECT = "select";
constexpr std::string_view NUMBER = "number";
constexpr std::string_view EVENT = "event";

// Holds its own slash, so it is appended to a level directly. Topic building, the subscription
// filter and parsing share it; HaDiscovery::message tests for the same text written out.
constexpr std::string_view CONFIG_LEVEL = "/config";
// Cannot collide with a beacon's object, which starts with the digits of a serial number.
constexpr std::string_view DONGLE_OBJECT = "dongle_";
constexpr const char* MANUFACTURER = "MORV";
constexpr const char* ORIGIN_NAME = "morv";
// Commands from the controls are covered by "acted on once" only at QoS 1.
constexpr int CONTROL_QOS = 1;

enum class Applies { EVERY_BEACON, INTERVAL_BEACON, BATTERY_BEACON };

// The key ends both the topic's object and the unique_id, and for beacons it also picks the branch
// in beacon_config. Renaming one therefore gives Home Assistant a new entity and leaves the old
// topic to be cleaned up.
struct EntityKind {
    std::string_view key;
    std::string_view component;
    Applies applies;
};

// Every entity a beacon can have, and the one place that says which
// component each is and which beacons get it.
constexpr EntityKind BEACON_ENTITIES[] = {
    {"rssi", SENSOR, Applies::EVERY_BEACON},
    {"battery", SENSOR, Applies::BATTERY_BEACON},
    {"interval", SENSOR, Applies::INTERVAL_BEACON},
    {"tx", SENSOR, Applies::EVERY_BEACON},
    {"last_heard", SENSOR, Applies::EVERY_BEACON},
    {"name", TEXT, Applies::INTERVAL_BEACON},
    {"set_tx", SELECT, Applies::INTERVAL_BEACON},
    {"set_interval", NUMBER, Applies::INTERVAL_BEACON},
    {"command", EVENT, Applies::INTERVAL_BEACON},
};
// Each row is published whatever its applies value, which ha_dongle_configs does not consult.
constexpr EntityKind DONGLE_ENTITIES[] = {
    {"connected", BINARY_SENSOR, Applies::EVERY_BEACON},
};

// Every outcome the result topic can name, so that Home Assistant knows
// each as an event type.
constexpr SetOutcome RESULT_OUTCOMES[] = {SetOutcome::ACCEPTED,  SetOutcome::NOT_HEARD,    SetOutcome::REFUSED,
                                          SetOutcome::DUPLICATE, SetOutcome::ACKNOWLEDGED, SetOutcome::FAILED,
                                          SetOutcome::EXPIRED};

// A beacon's name as a beacon can hold it: ISO 8859-1 without control
// characters (checked again by the set command, which says why), and U+FFFD,
// which the state shows for a control character heard in a name: without it
// Home Assistant would refuse the state of such a beacon. Sent back, U+FFFD
// is refused by the set command, which asks for the whole name.
constexpr const char* NAME_PATTERN = "^[ -~\\u00A0-\\u00FF\\uFFFD]*$";

// Decides by the kind in the latest report. An interval beacon gets 8 of the 9 entities (all but
// battery); a battery beacon gets 4: rssi, battery, tx and last_heard.
bool applies_to(const EntityKind& kind, const BeaconReport& beacon)
{
    switch (kind.applies) {
    case Applies::EVERY_BEACON: return true;
    case Applies::INTERVAL_BEACON: return beacon.report_kind == REPORT_KIND_INTERVAL;
    case Applies::BATTERY_BEACON: return beacon.report_kind == REPORT_KIND_BATTERY;
    }
    return false;
}

// Compact, on one line. The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the
// default handler would throw, and the header promises that nothing here does.
std::string dump(const ordered_json& object)
{
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Works byte by byte and keeps the length, which ha_node_id relies on when it compares positions
// with the original. A slash becomes _ too, and a two-byte UTF-8 character becomes two of them.
std::string topic_safe(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return out;
}

// A field of the beacon's state; an emptied state (the beacon was
// forgotten) gives no value instead of a template error.
std::string state_field(std::string_view field, std::string_view when_empty = "None")
{
    // For "rssi_dbm" this gives {{ value_json.rssi_dbm if value_json is defined else None }}. Both
    // arguments are pasted in as template source, so an empty text has to be passed with its
    // quotes, as ''.
    return "{{ value_json." + std::string(field) + " if value_json is defined else " + std::string(when_empty) +
           " }}";
}

// The dongle's device lists this as its identifier and each beacon's via_device names it; the two
// must be equal for Home Assistant to link them.
std::string dongle_identifier(const HaIdentity& id) { return id.node + "_dongle"; }

// Must stay in step with ha_own_configs_filter and parse_ha_config_topic, which expect the same
// levels in the same order.
std::string config_topic(const HaIdentity& id, std::string_view component, const std::string& object)
{
    return id.prefix + "/" + std::string(component) + "/" + id.node + "/" + object + std::string(CONFIG_LEVEL);
}

ordered_json origin(const HaIdentity& id)
{
    return {{"name", ORIGIN_NAME}, {"sw_version", id.version}};
}

// An array even for one topic, so that add_beacon_availability can append the beacon's own.
ordered_json publisher_availability(const HaIdentity& id)
{
    return ordered_json::array({{{"topic", id.topics.status()}}});
}

// The publisher online and the beacon heard, both.
void add_beacon_availability(ordered_json& config, const HaIdentity& id, const BeaconReport& beacon)
{
    // Needs the array that beacon_entity put there, so this runs after it.
    config["availability"].push_back({{"topic", id.topics.availability(beacon.serial_number)}});
    config["availability_mode"] = "all";
}

// The identifier leaves out the node, so publishers that hear the same beacon describe one device,
// while the unique_id in beacon_entity holds the node and keeps their entities apart.
ordered_json beacon_device(const HaIdentity& id, const BeaconReport& beacon)
{
    const std::string serial = std::to_string(beacon.serial_number);
    const std::string name = beacon_name_safe(beacon.name);
    // A beacon whose name is empty after beacon_name_safe is shown by its number, such as "Beacon
    // 1234".
    return {{"identifiers", ordered_json::array({"morv_beacon_" + serial})},
            {"name", name.empty() ? "Beacon " + serial : name},
            {"manufacturer", MANUFACTURER},
            {"model", beacon.report_kind == REPORT_KIND_INTERVAL ? "Interval beacon" : "Battery beacon"},
            {"serial_number", serial},
            {"via_device", dongle_identifier(id)}};
}

// The keys every entity of a beacon has.
ordered_json beacon_entity(const HaIdentity& id, const BeaconReport& beacon, std::string_view key, const char* name)
{
    ordered_json config;
    config["name"] = name;
    config["unique_id"] = id.node + "_" + std::to_string(beacon.serial_number) + "_" + std::string(key);
    config["device"] = beacon_device(id, beacon);
    config["origin"] = origin(id);
    config["availability"] = publisher_availability(id);
    return config;
}

void add_sensor(ordered_json& config, const HaIdentity& id, const BeaconReport& beacon, std::string_view field)
{
    config["state_topic"] = id.topics.beacon(beacon.serial_number);
    config["value_template"] = state_field(field);
    // Compares the state's field, not the entity's key; the two differ for others, such as key
    // "rssi" with field "rssi_dbm".
    if (field != "last_heard")
        add_beacon_availability(config, id, beacon);
}

// Controls go through the beacon's set topic and its checks; they are
// usable only while the beacon is heard.
void add_control(ordered_json& config, const HaIdentity& id, const BeaconReport& beacon, std::string_view field,
                 std::string_view when_empty, const std::string& command_template)
{
    const std::string state = id.topics.beacon(beacon.serial_number);
    config["state_topic"] = state;
    config["value_template"] = state_field(field, when_empty);
    config["command_topic"] = state + "/set";
    config["command_template"] = command_template;
    config["entity_category"] = "config";
    config["qos"] = CONTROL_QOS;
    add_beacon_availability(config, id, beacon);
}

// Each branch starts with beacon_entity, which replaces the whole object, and then adds to it. A
// key without a branch leaves config null and would be published as the text null, so a new row in
// BEACON_ENTITIES needs a branch here.
ordered_json beacon_config(const HaIdentity& id, const BeaconReport& beacon, std::string_view key)
{
    ordered_json config;
    if (key == "rssi") {
        config = beacon_entity(id, beacon, key, "RSSI");
        add_sensor(config, id, beacon, "rssi_dbm");
        config["device_class"] = "signal_strength";
        config["unit_of_measurement"] = "dBm";
        config["state_class"] = "measurement";
        config["entity_category"] = "diagnostic";
    } else if (key == "battery") {
        config = beacon_entity(id, beacon, key, "Battery voltage");
        add_sensor(config, id, beacon, "battery_v");
        config["device_class"] = "voltage";
        config["unit_of_measurement"] = "V";
        config["state_class"] = "measurement";
    } else if (key == "interval") {
        config = beacon_entity(id, beacon, key, "Interval");
        add_sensor(config, id, beacon, "interval_s");
        config["device_class"] = "duration";
        config["unit_of_measurement"] = "s";
    } else if (key == "tx") {
        config = beacon_entity(id, beacon, key, "TX level");
        add_sensor(config, id, beacon, "tx_dbm");
        config["unit_of_measurement"] = "dBm";
        config["entity_category"] = "diagnostic";
    } else if (key == "last_heard") {
        // Available while the publisher is: when a silent beacon was last
        // heard is the one value that stays true.
        config = beacon_entity(id, beacon, key, "Last heard");
        add_sensor(config, id, beacon, "last_heard");
        config["device_class"] = "timestamp";
        config["entity_category"] = "diagnostic";
    } else if (key == "name") {
        config = beacon_entity(id, beacon, key, "Set name");
        // tojson adds the quotes and escapes those inside the name, so the command stays valid
        // JSON. An emptied state shows as an empty text here, since None would appear as a name.
        add_control(config, id, beacon, "name", "''", "{\"name\": {{ value | tojson }}}");
        config["min"] = 0;
        config["max"] = BEACON_NAME_MAX_CHARS;
        config["mode"] = "text";
        config["pattern"] = NAME_PATTERN;
    } else if (key == "set_tx") {
        config = beacon_entity(id, beacon, key, "Set TX level");
        // The options are plain integers as text, so the value goes in without quotes: choosing -4
        // would send {"tx": -4}, a number.
        add_control(config, id, beacon, "tx_dbm", "None", "{\"tx\": {{ value }}}");
        ordered_json options = ordered_json::array();
        for (const int8_t level : BEACON_TX_LEVELS_DBM)
            options.push_back(std::to_string(level));
        config["options"] = options;
    } else if (key == "set_interval") {
        config = beacon_entity(id, beacon, key, "Set interval");
        // The int filter drops a fraction part, so 60.0 is sent as 60.
        add_control(config, id, beacon, "interval_s", "None", "{\"interval\": {{ value | int }}}");
        config["min"] = BEACON_INTERVAL_MIN_S;
        config["max"] = BEACON_INTERVAL_MAX_S;
        config["step"] = 1;
        config["mode"] = "box";
        config["unit_of_measurement"] = "s";
    } else if (key == "command") {
        // Each result of a command sent to the beacon, refusals with their
        // reason, shows in Home Assistant's logbook.
        config = beacon_entity(id, beacon, key, "Command result");
        // Availability stays that of the publisher alone, so a refusal for a beacon that is not
        // heard can still be shown.
        config["state_topic"] = id.topics.result_for(std::to_string(beacon.serial_number));
        ordered_json types = ordered_json::array();
        for (const SetOutcome outcome : RESULT_OUTCOMES)
            types.push_back(set_outcome_text(outcome));
        config["event_types"] = types;
        // An event entity needs event_type in its payload, so the result is renamed to it. A
        // result without a reason gets an empty one.
        config["value_template"] =
            "{{ {'event_type': value_json.result, 'reason': value_json.reason | default('')} | tojson }}";
    }
    return config;
}

}  // namespace

// Replacing characters can make two bases equal, so the plain form is kept only where it can be
// read back unambiguously. "morv/hall-3" gives "morv_hall-3"; "morv/hall.3" would give
// "morv_hall_3", the id of "morv/hall_3", so it gets _ and eight hex digits after it.
std::string ha_node_id(const Topics& topics)
{
    const std::string& base = topics.base();
    std::string node = topic_safe(base);
    // The id earlier versions gave, where it names one site only: the first
    // _ ends a prefix of one level without _, and the site is topic-safe.
    const size_t slash = base.find('/');
    const std::string_view prefix = std::string_view(base).substr(0, slash);
    // An _ in the prefix rules the plain form out because "my_home/x" and "my/home_x" both become
    // "my_home_x". A base without a slash fails here as well.
    const bool prefix_plain = slash != std::string::npos && prefix.find('_') == std::string_view::npos &&
                              node.compare(0, slash, base, 0, slash) == 0;
    // A second slash in the site was replaced by _, so "a/b/c" differs here and takes the hash.
    const bool site_plain = node.compare(slash + 1, std::string::npos, base, slash + 1) == 0;
    if (prefix_plain && site_plain)
        return node;
    // FNV-1a over the bytes as typed: the same site gives the same id on
    // every machine and in every version.
    uint32_t hash = 2166136261u;
    // unsigned char keeps bytes above 0x7F from being sign-extended where char is signed, which
    // would change the hash between machines. The multiplication wraps modulo 2^32 as FNV-1a
    // expects.
    for (const unsigned char c : base) {
        hash ^= c;
        hash *= 16777619u;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    node += '_';
    // Highest four bits first, with leading zeros kept, so the suffix has a fixed length. shift
    // must be signed for the loop to end after 0.
    for (int shift = 28; shift >= 0; shift -= 4)
        node += HEX[(hash >> shift) & 0xF];
    return node;
}

HaIdentity make_ha_identity(std::string_view ha_prefix, const Topics& topics)
{
    return HaIdentity{std::string(ha_prefix), ha_node_id(topics), topics, MORV_VERSION};
}

// The set of topics matters as much as the payloads: HaDiscovery::announce removes any topic it
// held for the beacon that is missing from this result, which is how a change of kind clears the
// old entities.
std::vector<HaMessage> ha_beacon_configs(const HaIdentity& id, const BeaconReport& beacon)
{
    std::vector<HaMessage> out;
    const std::string serial = std::to_string(beacon.serial_number);
    for (const EntityKind& kind : BEACON_ENTITIES) {
        if (!applies_to(kind, beacon))
            continue;
        out.push_back({config_topic(id, kind.component, serial + "_" + std::string(kind.key)),
                       dump(beacon_config(id, beacon, kind.key))});
    }
    return out;
}

std::vector<HaMessage> ha_dongle_configs(const HaIdentity& id, const std::string& device_firmware,
                                         const std::string& module_firmware, const std::string& serial)
{
    ordered_json device = {{"identifiers", ordered_json::array({dongle_identifier(id)})},
                           {"name", "rf-dongle " + id.topics.base()},
                           {"manufacturer", MANUFACTURER},
                           {"model", "rf-dongle"}};
    // The firmware texts are converted because JSON must be UTF-8; left as Latin-1, a byte above
    // 0x7F would come out of dump as U+FFFD.
    if (!device_firmware.empty())
        device["sw_version"] = utf8_from_latin1(device_firmware);
    if (!module_firmware.empty())
        device["hw_version"] = utf8_from_latin1(module_firmware);
    if (!serial.empty())
        device["serial_number"] = serial;

    std::vector<HaMessage> out;
    for (const EntityKind& kind : DONGLE_ENTITIES) {
        ordered_json config;
        config["name"] = "Connected";
        config["unique_id"] = dongle_identifier(id) + "_" + std::string(kind.key);
        config["device"] = device;
        config["origin"] = origin(id);
        config["availability"] = publisher_availability(id);
        config["state_topic"] = id.topics.dongle();
        // An emptied or missing state reads as OFF, not as a template error.
        config["value_template"] = "{{ 'ON' if value_json is defined and value_json.connected else 'OFF' }}";
        config["device_class"] = "connectivity";
        config["entity_category"] = "diagnostic";
        out.push_back({config_topic(id, kind.component, std::string(DONGLE_OBJECT) + std::string(kind.key)),
                       dump(config)});
    }
    return out;
}

// The wildcards stand for component and object, so this also matches topics under our node that
// parse_ha_config_topic refuses; that is how leftovers of dropped entities are found.
std::string ha_own_configs_filter(const HaIdentity& id)
{
    return id.prefix + "/+/" + id.node + "/+" + std::string(CONFIG_LEVEL);
}

std::string ha_status_topic(const HaIdentity& id)
{
    return id.prefix + "/status";
}

// Takes the topic apart from both ends, then accepts it only if a table row has that key with that
// component. For "homeassistant/sensor/morv_hall-3/1234_last_heard/config" it returns serial 1234
// and key "last_heard".
std::optional<HaConfigTopic> parse_ha_config_topic(const HaIdentity& id, std::string_view topic)
{
    const std::string head = id.prefix + "/";
    if (!topic.starts_with(head) || !topic.ends_with(CONFIG_LEVEL))
        return std::nullopt;
    // In "homeassistant/config" head and tail share one slash, so the length wraps to a huge
    // value. substr cuts it to what is left, "config", which holds no slash and is refused next.
    topic = topic.substr(head.size(), topic.size() - head.size() - CONFIG_LEVEL.size());
    const size_t slash = topic.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view component = topic.substr(0, slash);
    const std::string node_head = id.node + "/";
    std::string_view rest = topic.substr(slash + 1);
    if (!rest.starts_with(node_head))
        return std::nullopt;
    const std::string_view object = rest.substr(node_head.size());
    if (object.find('/') != std::string_view::npos)
        return std::nullopt;

    // Tested before the serial, since "dongle_connected" also holds an _ and would be split there.
    if (object.starts_with(DONGLE_OBJECT)) {
        const std::string_view key = object.substr(DONGLE_OBJECT.size());
        for (const EntityKind& kind : DONGLE_ENTITIES)
            if (kind.key == key && kind.component == component)
                return HaConfigTopic{std::nullopt, std::string(key)};
        return std::nullopt;
    }
    // The first _ ends the serial; later ones belong to the key, as in "1234_set_interval".
    const size_t underscore = object.find('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    const std::string serial_text(object.substr(0, underscore));
    const std::string_view key = object.substr(underscore + 1);
    uint32_t serial = 0;
    // A true answer from check_serial is a refusal. Writing the number out again catches other
    // spellings: "01234" reads as 1234, which does not match the text.
    if (check_serial(serial_text, &serial) || std::to_string(serial) != serial_text)
        return std::nullopt;
    // The beacon's kind cannot be told from the topic, so a battery topic parses for an interval
    // beacon too. settle_found sorts that out against the topics announced for a beacon already
    // heard.
    for (const EntityKind& kind : BEACON_ENTITIES)
        if (kind.key == key && kind.component == component)
            return HaConfigTopic{serial, std::string(key)};
    return std::nullopt;
}

}  // namespace mqtt
