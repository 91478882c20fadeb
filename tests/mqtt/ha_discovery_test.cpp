// Home Assistant discovery in the publisher's rules, with the fake broker
// and a clock the test moves: what is announced for each kind of beacon and
// when, what is removed (a kind that changed, a beacon forgotten, configs
// left on the broker by an earlier run), the answer to Home Assistant's
// birth message, and the serial filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "mqtt/ha_config.h"
#include "mqtt/publisher_core.h"
#include "mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using mqtt_test::battery_report;
using mqtt_test::interval_report;

const std::string HA = "homeassistant/";
const std::string NODE = "morv_lab";

// For example, ("sensor", "100101_rssi") gives homeassistant/sensor/morv_lab/100101_rssi/config.
std::string config_topic(const std::string& component, const std::string& object)
{
    return HA + component + "/" + NODE + "/" + object + "/config";
}

// The core is driven by hand: each call is given the fixture's two clocks, and what it publishes
// piles up in broker.sent. Tests note the size of that list before a step and then look at what
// was added after it.
class HaDiscoveryTest : public ::testing::Test {
protected:
    mqtt_test::FakeBroker broker;
    mqtt_test::FakeConfigure configure;
    mqtt::SteadyTime now{};
    mqtt::WallTime wall{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}};
    // Declared last because members are built in order of declaration, and this one is given the
    // broker, the configure fake and the clock. It is also destroyed first, while they still
    // exist.
    mqtt::PublisherCore core{mqtt::Topics("morv", "lab"), 1000ms, broker, configure, now};

    void SetUp() override
    {
        mqtt::HaOptions options;
        // The forgetting tests count on this value: 601 s of silence is too long and 301 s is not.
        options.forget_after = 600s;
        // Fixed, so that what the core draws at random is the same from run to run.
        options.seed = 7;
        core.enable_ha_discovery(options);
    }
    void advance(std::chrono::milliseconds step)
    {
        // In steps no longer than the core's own wake-ups, as its thread runs.
        const mqtt::SteadyTime until = now + step;
        // Each step goes to the core's next wake-up. The floor of 1 ms keeps the loop moving when
        // that wake-up is already due, and the outer min stops it from passing `until`. With 100
        // ms to go, a wake-up 30 ms away gives a step of 30 ms, and one in the past a step of 1
        // ms.
        while (now < until) {
            const auto next = std::min(until, std::max(now + 1ms, std::min(until, core.next_wakeup())));
            // Has to come before `now` is changed, as the step is measured from the old value.
            // Both clocks move by the same amount.
            wall += next - now;
            now = next;
            core.tick(now, wall);
        }
    }
    // Does not move the clock, so several beacons can be heard at the same moment. The gaps
    // between reports come from advance alone.
    void hear(const mqtt_test::Report& report) { core.report(report.data(), wall, now, wall); }
    void message(const std::string& topic, const std::string& payload, bool retain)
    {
        core.set_message(topic, payload, payload.size(), 0, 0, retain, now, wall);
    }
    // Config topics sent since `from`, with whether each was a removal.
    std::map<std::string, bool> configs_since(size_t from = 0) const
    {
        // Keyed by topic, so a later message replaces an earlier one: the sizes checked by the
        // tests count topics rather than messages. An empty payload counts as a removal, since an
        // empty retained message clears the topic on the broker.
        std::map<std::string, bool> out;
        for (size_t i = from; i < broker.sent.size(); ++i)
            if (broker.sent[i].topic.starts_with(HA) && broker.sent[i].topic.ends_with("/config"))
                out[broker.sent[i].topic] = broker.sent[i].payload.empty();
        return out;
    }
    json config(const std::string& topic) const
    {
        // Searches from the newest message back, so this is the config as it stands now. A removed
        // one gives a null json value instead of a parse error.
        for (auto it = broker.sent.rbegin(); it != broker.sent.rend(); ++it)
            if (it->topic == topic)
                return it->payload.empty() ? json() : json::parse(it->payload);
        // ADD_FAILURE marks the test as failed but lets it run on, so a value still has to be
        // returned.
        ADD_FAILURE() << "never sent: " << topic;
        return json();
    }
};

TEST_F(HaDiscoveryTest, EachKindOfBeaconGetsItsEntitiesRetainedBeforeItsState)
{
    core.connected(now, wall);
    const size_t start = broker.sent.size();
    hear(interval_report(100101, "BEACON01", 4, 0, -52));
    hear(battery_report(100104, "Garage", 29, -20, -88));

    const std::map<std::string, bool> expected = {
        {config_topic("sensor", "100101_rssi"), false},      {config_topic("sensor", "100101_interval"), false},
        {config_topic("sensor", "100101_tx"), false},        {config_topic("sensor", "100101_last_heard"), false},
        {config_topic("text", "100101_name"), false},        {config_topic("select", "100101_set_tx"), false},
        {config_topic("number", "100101_set_interval"), false}, {config_topic("event", "100101_command"), false},
        {config_topic("sensor", "100104_rssi"), false},      {config_topic("sensor", "100104_battery"), false},
        {config_topic("sensor", "100104_tx"), false},        {config_topic("sensor", "100104_last_heard"), false},
    };
    EXPECT_EQ(configs_since(start), expected);
    for (const mqtt_test::Sent& s : broker.sent) {
        if (s.topic.starts_with(HA)) {
            EXPECT_TRUE(s.retain) << s.topic;
        }
    }
    // Home Assistant subscribes to the state when the config arrives.
    const auto first_config = std::find_if(broker.sent.begin(), broker.sent.end(),
                                           [](const auto& s) { return s.topic.find("100101_") != std::string::npos; });
    const auto first_state = std::find_if(broker.sent.begin(), broker.sent.end(),
                                          [](const auto& s) { return s.topic == "morv/lab/beacons/100101"; });
    EXPECT_LT(first_config, first_state);

    const json rssi = config(config_topic("sensor", "100101_rssi"));
    EXPECT_EQ(rssi["name"], "RSSI");  // Home Assistant puts the device's name in front
    EXPECT_EQ(rssi["unique_id"], "morv_lab_100101_rssi");
    EXPECT_EQ(rssi["state_topic"], "morv/lab/beacons/100101");
    EXPECT_EQ(rssi["device"]["identifiers"], json::array({"morv_beacon_100101"}));
    EXPECT_EQ(rssi["device"]["name"], "BEACON01");
    EXPECT_EQ(rssi["device"]["via_device"], "morv_lab_dongle");
    // Available only while the publisher is online and the beacon is heard.
    EXPECT_EQ(rssi["availability"],
              json::parse(R"([{"topic":"morv/lab/status"},{"topic":"morv/lab/beacons/100101/availability"}])"));
    EXPECT_EQ(rssi["availability_mode"], "all");
    EXPECT_FALSE(rssi.contains("expire_after"));
    // Last heard stays true while the beacon is silent: the publisher's status only.
    EXPECT_EQ(config(config_topic("sensor", "100101_last_heard"))["availability"],
              json::parse(R"([{"topic":"morv/lab/status"}])"));
    EXPECT_EQ(rssi["origin"]["name"], "morv");
    const json name = config(config_topic("text", "100101_name"));
    EXPECT_EQ(name["command_topic"], "morv/lab/beacons/100101/set");
    EXPECT_EQ(name["max"], 8);
    for (const char* control : {"text/100101_name", "select/100101_set_tx", "number/100101_set_interval"}) {
        const std::string component(control, std::strchr(control, '/'));
        const json c = config(config_topic(component, std::strchr(control, '/') + 1));
        EXPECT_EQ(c["qos"], 1) << control;  // "acted on once" needs QoS 1
        EXPECT_EQ(c["availability"], rssi["availability"]) << control;
        EXPECT_EQ(c["availability_mode"], "all") << control;
    }
    EXPECT_EQ(config(config_topic("select", "100101_set_tx"))["options"], json::parse(R"(["5","0","-10","-20","-30"])"));
}

TEST_F(HaDiscoveryTest, AnUnnamedBeaconIsCalledByItsSerialNumber)
{
    core.connected(now, wall);
    // Eight bytes FF stand for a name that was not set. They are also not valid UTF-8, so they
    // could not go into the JSON as they are.
    hear(interval_report(100103, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 20, 5, -81));
    EXPECT_EQ(config(config_topic("sensor", "100103_rssi"))["device"]["name"], "Beacon 100103");
}

TEST_F(HaDiscoveryTest, ABeaconTurnsOfflineAfterItsSilenceLimitAndOnlineWhenHeard)
{
    struct Case {
        uint8_t kind;
        uint16_t interval_s;
        int longest_gap_s;
        int limit_s;
    } cases[] = {
        {REPORT_KIND_INTERVAL, 4, 0, 60},     // three intervals, but at least a minute
        {REPORT_KIND_INTERVAL, 30, 0, 90},
        {REPORT_KIND_INTERVAL, 99, 0, 297},
        {REPORT_KIND_BATTERY, 0, 0, 300},     // not known yet
        {REPORT_KIND_BATTERY, 0, 12, 60},
        {REPORT_KIND_BATTERY, 0, 50, 150},
        {REPORT_KIND_BATTERY, 0, 5000, 3600},
    };
    for (const Case& c : cases) {
        BeaconReport beacon{};
        beacon.report_kind = c.kind;
        beacon.interval = c.interval_s;
        EXPECT_EQ(mqtt::silence_limit_s(beacon, c.longest_gap_s), c.limit_s)
            << int(c.kind) << " " << c.interval_s << " " << c.longest_gap_s;
    }
    const auto availability = [&](uint32_t serial) {
        const auto sent = broker.on("morv/lab/beacons/" + std::to_string(serial) + "/availability");
        EXPECT_FALSE(sent.empty()) << serial;
        if (!sent.empty()) {
            EXPECT_TRUE(sent.back().retain);
        }
        return sent.empty() ? std::string("never sent") : sent.back().payload;
    };
    // A battery beacon's period is learnt from its reports; no config is
    // sent again for it. Nine more beacons keep heard, so that the table
    // (which keeps a silent beacon 10 s per beacon listed) holds it longer
    // than its silence limit.
    core.connected(now, wall);
    const auto others_heard_for = [&](std::chrono::seconds span) {
        for (auto t = 0s; t < span; t += 1s) {
            for (uint32_t serial = 100; serial < 109; ++serial)
                hear(interval_report(serial, "X", 4, 0, -50));
            advance(1s);
        }
    };
    hear(battery_report(7, "B", 30, 0, -60));
    EXPECT_EQ(availability(7), "online");
    others_heard_for(20s);
    hear(battery_report(7, "B", 30, 0, -61));
    const size_t before = broker.sent.size();
    others_heard_for(59s);
    EXPECT_EQ(availability(7), "online");
    others_heard_for(2s);  // three gaps of 20 s, at least a minute
    ASSERT_EQ(core.beacon_count(), 10u) << "still listed";
    EXPECT_EQ(availability(7), "offline");
    EXPECT_TRUE(configs_since(before).empty());
    hear(battery_report(7, "B", 30, 0, -62));
    EXPECT_EQ(availability(7), "online");
    // The state went out before the beacon turned online again.
    const auto state_at = std::find_if(broker.sent.begin() + static_cast<long>(before), broker.sent.end(),
                                       [](const mqtt_test::Sent& s) { return s.topic == "morv/lab/beacons/7"; });
    const auto online_at =
        std::find_if(broker.sent.begin() + static_cast<long>(before), broker.sent.end(), [](const mqtt_test::Sent& s) {
            return s.topic == "morv/lab/beacons/7/availability" && s.payload == "online";
        });
    EXPECT_LT(state_at, online_at);
}

TEST_F(HaDiscoveryTest, ABeaconThatLeavesTheTableKeepsItsStateAndTurnsOffline)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    const std::string state = broker.on("morv/lab/beacons/1").back().payload;
    advance(60s);  // out of the table (one beacon: 20 s), silent past three intervals
    ASSERT_EQ(core.beacon_count(), 0u);
    EXPECT_EQ(broker.on("morv/lab/beacons/1").back().payload, state) << "the state stays, Last heard with it";
    EXPECT_EQ(broker.on("morv/lab/beacons/1/availability").back().payload, "offline");

    // Home Assistant restarts: its configs, then the beacon "offline", then
    // its last state; never the old values as live.
    message("homeassistant/status", "online", false);
    const size_t before = broker.sent.size();
    advance(mqtt::HA_REANNOUNCE_DELAY_MAX + 1ms);
    std::vector<std::string> order;
    for (size_t i = before; i < broker.sent.size(); ++i)
        if (broker.sent[i].topic.starts_with("morv/lab/beacons/1"))
            order.push_back(broker.sent[i].topic + " " + broker.sent[i].payload);
    const std::vector<std::string> expected = {"morv/lab/beacons/1/availability offline", "morv/lab/beacons/1 " + state};
    EXPECT_EQ(order, expected);

    // The broker lost everything and comes back: the same again.
    core.disconnected();
    broker.sent.clear();
    core.connected(now, wall);
    EXPECT_EQ(broker.on("morv/lab/beacons/1").back().payload, state);
    EXPECT_EQ(broker.on("morv/lab/beacons/1/availability").back().payload, "offline");
    const auto status_at = std::find_if(broker.sent.begin(), broker.sent.end(),
                                        [](const mqtt_test::Sent& s) { return s.topic == "morv/lab/status"; });
    const auto offline_at = std::find_if(broker.sent.begin(), broker.sent.end(), [](const mqtt_test::Sent& s) {
        return s.topic == "morv/lab/beacons/1/availability";
    });
    EXPECT_LT(offline_at, status_at) << "the beacon's availability before the publisher says online";

    // A clean stop: offline, and the state still there.
    broker.sent.clear();
    core.shutdown();
    EXPECT_TRUE(broker.on("morv/lab/beacons/1").empty());
    EXPECT_EQ(broker.on("morv/lab/status").back().payload, "offline");

    // Forgotten (silent for forget_after): its state and availability go with its configs.
    core.connected(now, wall);
    broker.sent.clear();
    advance(600s);
    EXPECT_EQ(broker.on("morv/lab/beacons/1").back().payload, "");
    EXPECT_EQ(broker.on("morv/lab/beacons/1/availability").back().payload, "");
    EXPECT_TRUE(configs_since(0).at(config_topic("sensor", "1_rssi")));
}

TEST_F(HaDiscoveryTest, AStateAnEarlierRunLeftIsOfflineAndKeptUntilForgotten)
{
    core.connected(now, wall);
    const std::string left = R"({"serial":5,"kind":"interval","interval_s":4,"last_heard":"2026-12-15T10:00:00Z"})";
    core.message("morv/lab/beacons/5", left, left.size(), 0, 1, true, now, wall);
    EXPECT_EQ(broker.on("morv/lab/beacons/5/availability").back().payload, "offline");
    advance(599s);
    EXPECT_TRUE(broker.on("morv/lab/beacons/5").empty()) << "kept: Home Assistant shows when it was last heard";
    advance(2s);
    EXPECT_EQ(broker.on("morv/lab/beacons/5").back().payload, "");
    EXPECT_EQ(broker.on("morv/lab/beacons/5/availability").back().payload, "");
}

TEST_F(HaDiscoveryTest, OnlyAChangeOfKindOrNameSendsConfigsAgain)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    size_t before = broker.sent.size();
    for (int i = 0; i < 20; ++i) {
        advance(1s);
        hear(interval_report(1, "ONE", 10, i % 2 ? 0 : -10, static_cast<int8_t>(-50 - i)));
    }
    EXPECT_TRUE(configs_since(before).empty());

    before = broker.sent.size();
    hear(interval_report(1, "Door", 10, 0, -50));
    EXPECT_EQ(configs_since(before).size(), 8u);
    EXPECT_EQ(config(config_topic("sensor", "1_rssi"))["device"]["name"], "Door");

    // Now battery reports: the controls and the interval go, the voltage comes.
    before = broker.sent.size();
    hear(battery_report(1, "Door", 31, 0, -50));
    const std::map<std::string, bool> expected = {
        {config_topic("sensor", "1_rssi"), false},       {config_topic("sensor", "1_tx"), false},
        {config_topic("sensor", "1_last_heard"), false}, {config_topic("sensor", "1_battery"), false},
        {config_topic("sensor", "1_interval"), true},    {config_topic("text", "1_name"), true},
        {config_topic("select", "1_set_tx"), true},      {config_topic("number", "1_set_interval"), true},
        {config_topic("event", "1_command"), true},
    };
    EXPECT_EQ(configs_since(before), expected);
}

TEST_F(HaDiscoveryTest, TheDongleIsADeviceWithItsFirmware)
{
    core.connected(now, wall);
    // The first call has no versions to give, and the second brings them. config() reads the
    // newest message, so the checks below see the config as updated by the second call.
    core.dongle({false, "", ""});
    core.dongle({true, "1.27", "12A3456"});
    const json connected = config(config_topic("binary_sensor", "dongle_connected"));
    EXPECT_EQ(connected["device"]["identifiers"], json::array({"morv_lab_dongle"}));
    EXPECT_EQ(connected["device"]["sw_version"], "1.27");
    EXPECT_EQ(connected["device"]["hw_version"], "12A3456");
    EXPECT_EQ(connected["state_topic"], "morv/lab/dongle");
    const size_t before = broker.sent.size();
    // The same state once more must not send the config again.
    core.dongle({true, "1.27", "12A3456"});
    EXPECT_TRUE(configs_since(before).empty());
}

TEST_F(HaDiscoveryTest, ABeaconSilentForForgetAfterIsRemovedAndComesBackWhenHeard)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    hear(battery_report(2, "TWO", 30, 0, -50));
    advance(300s);
    // Restarts the silence of beacon 2 alone, so that the next step takes just beacon 1 over the
    // limit.
    hear(battery_report(2, "TWO", 30, 0, -50));
    size_t before = broker.sent.size();
    advance(301s);  // beacon 1 silent for 601 s, beacon 2 for 301 s
    std::map<std::string, bool> removed = configs_since(before);
    EXPECT_EQ(removed.size(), 8u);
    for (const auto& [topic, removal] : removed) {
        EXPECT_TRUE(removal) << topic;
        // The slash before the serial ties the match to beacon 1; "1_" alone would also fit a
        // serial that ends in 1.
        EXPECT_NE(topic.find("/1_"), std::string::npos) << topic;
    }
    before = broker.sent.size();
    // A report after the removal has to announce the beacon from scratch, although nothing about
    // it has changed.
    hear(interval_report(1, "ONE", 10, 0, -50));
    EXPECT_EQ(configs_since(before).size(), 8u);
    EXPECT_FALSE(configs_since(before).begin()->second);
}

TEST_F(HaDiscoveryTest, ConfigsLeftFromAnEarlierRunAreSettledAfterTheRead)
{
    // Set before connecting, so the filter already applies when the leftovers come in. Serial 4 is
    // outside it and 2 is inside, which is what separates their fates below.
    core.limit_serials(mqtt::SerialFilter({1, 2, 3}));
    core.connected(now, wall);
    hear(battery_report(1, "ONE", 30, 0, -50));  // was an interval beacon before
    const std::vector<std::string> left = {
        config_topic("sensor", "1_rssi"),               // still ours: kept
        config_topic("text", "1_name"),                 // beacon 1 has no name control now
        config_topic("sensor", "2_rssi"),               // not heard yet: kept for now
        config_topic("sensor", "4_rssi"),               // not one we publish (--serial)
        config_topic("sensor", "1_colour"),             // no such entity
        config_topic("sensor", "01_rssi"),              // not written as we write serials
        config_topic("binary_sensor", "dongle_connected"),  // ours
    };
    // Retained messages that arrive after the connection, as a broker delivers them to a new
    // subscriber.
    for (const std::string& topic : left)
        message(topic, "{\"name\":\"x\"}", true);
    message(config_topic("sensor", "3_rssi"), "", true);  // an empty one holds nothing
    // Noted after the leftovers are in, since they are judged when the read period ends and not
    // one by one on arrival.
    const size_t before = broker.sent.size();
    advance(mqtt::HA_OWN_CONFIGS_READ + 100ms);
    // Four of the seven go. Those missing here are 1_rssi and the dongle's, which are still in
    // use, and 2_rssi, whose beacon is allowed but has not been heard. The empty 3_rssi needs no
    // removal either.
    const std::map<std::string, bool> expected = {
        {config_topic("text", "1_name"), true},
        {config_topic("sensor", "4_rssi"), true},
        {config_topic("sensor", "1_colour"), true},
        {config_topic("sensor", "01_rssi"), true},
    };
    EXPECT_EQ(configs_since(before), expected);

    // Configs of a beacon not heard are forgotten like those of a silent one.
    const size_t later = broker.sent.size();
    // Beacon 2 has not been heard at all, yet its leftover config is timed like that of a beacon
    // that fell silent.
    advance(600s);
    EXPECT_EQ(configs_since(later).count(config_topic("sensor", "2_rssi")), 1u);
    // A config that arrives after the read is not taken for a leftover.
    message(config_topic("sensor", "5_rssi"), "{}", true);
    // Serial 5 is outside the filter, so during the read this config would have been removed like
    // that of serial 4. Afterwards it has to be left alone.
    const size_t last = broker.sent.size();
    advance(10s);
    EXPECT_EQ(configs_since(last).count(config_topic("sensor", "5_rssi")), 0u);
}

TEST_F(HaDiscoveryTest, HomeAssistantsBirthGetsConfigsThenStatesAfterARandomDelay)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    advance(10s);
    size_t before = broker.sent.size();
    // The broker hands out a retained birth message on subscribing, so it says nothing about a
    // restart of Home Assistant just now.
    message("homeassistant/status", "online", true);  // retained: from before, already answered
    advance(10s);
    ASSERT_TRUE(configs_since(before).empty());

    before = broker.sent.size();
    message("homeassistant/status", "online", false);
    // Goes up to 1 ms before the earliest moment allowed, where nothing may have been sent yet.
    advance(mqtt::HA_REANNOUNCE_DELAY_MIN - 1ms);
    EXPECT_TRUE(configs_since(before).empty());
    // Together with the step above this comes to exactly the longest delay: (MIN - 1) + (MAX - MIN
    // + 1) = MAX. Whatever delay was drawn, the answer must be out by then.
    advance(mqtt::HA_REANNOUNCE_DELAY_MAX - mqtt::HA_REANNOUNCE_DELAY_MIN + 1ms);
    const auto is_config = [](const mqtt_test::Sent& s) { return s.topic.starts_with(HA); };
    const auto first = std::find_if(broker.sent.begin() + static_cast<long>(before), broker.sent.end(), is_config);
    ASSERT_NE(first, broker.sent.end());
    // The search starts at the first config, so a state sent earlier cannot satisfy it.
    const auto state = std::find_if(first, broker.sent.end(),
                                    [](const mqtt_test::Sent& s) { return s.topic == "morv/lab/beacons/1"; });
    ASSERT_NE(state, broker.sent.end()) << "the states again, after the configs";
    // One config for the dongle and eight for the interval beacon, all of them ahead of the
    // beacon's state.
    EXPECT_EQ(std::count_if(first, state, is_config), 9) << "the dongle's and the beacon's configs";
}

TEST_F(HaDiscoveryTest, TheSerialFilterLeavesNeighboursOut)
{
    core.limit_serials(mqtt::SerialFilter({1}));
    core.connected(now, wall);
    hear(interval_report(1, "OURS", 10, 0, -50));
    hear(interval_report(9, "THEIRS", 10, 0, -50));
    // Has to run before the command below, whose result topic contains a 9. The topics of beacon 1
    // have none, so looking for the single character is enough.
    for (const mqtt_test::Sent& s : broker.sent)
        EXPECT_EQ(s.topic.find('9'), std::string::npos) << s.topic;
    EXPECT_EQ(core.beacon_count(), 1u);
    // 15 is the length of the JSON text. A command for a beacon outside the filter is answered
    // with a reason instead of being silently ignored.
    core.set_message("morv/lab/beacons/9/set", R"({"interval": 8})", 15, 0, 0, false, now, wall);
    const json result = json::parse(broker.on("morv/lab/beacons/9/result").at(0).payload);
    EXPECT_EQ(result["result"], "refused");
    EXPECT_NE(result["reason"].get<std::string>().find("limited"), std::string::npos);
    // The refusal must come before any configure job is started.
    EXPECT_TRUE(configure.jobs.empty());
}

// Sites that a topic-safe id would make one node stay apart; a site that
// is topic-safe already keeps the id earlier versions gave it.
TEST(HaNodeId, DifferentSitesAreDifferentNodes)
{
    struct Case {
        const char* prefix;
        const char* site;
        const char* node;  // nullptr: not the plain form; it must differ from the others
    } cases[] = {
        {"morv", "hall_3", "morv_hall_3"},
        {"morv", "hall-3", "morv_hall-3"},
        {"a/b", "x", nullptr},        // would be a_b_x, as prefix a_b or a with site b_x would
        {"a_b", "x", nullptr},
        {"a", "b_x", "a_b_x"},
        {"morv", "hall.3", nullptr},
        {"morv", "hall 3", nullptr},
        {"morv", "hall/3", nullptr},  // not a site, but a prefix level: morv/hall + 3
        {"morv", "K\xC3\xBC" "che", nullptr},
        {"morv", "K\xC3\xA4" "che", nullptr},
    };
    std::set<std::string> ids;
    for (const Case& c : cases) {
        const std::string id = mqtt::ha_node_id(mqtt::Topics(c.prefix, c.site));
        if (c.node) {
            EXPECT_EQ(id, c.node) << c.site;
        } else {
            EXPECT_EQ(id.size(), mqtt::Topics(c.prefix, c.site).base().size() + 9) << id;
            EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                      std::string::npos) << id;
        }
        EXPECT_TRUE(ids.insert(id).second) << "shared: " << id;
        EXPECT_EQ(mqtt::ha_node_id(mqtt::Topics(c.prefix, c.site)), id) << "stable";
    }
}

TEST(HaConfigTopic, OnlyTopicsWeWriteAreRecognised)
{
    const mqtt::HaIdentity id = mqtt::make_ha_identity("homeassistant", mqtt::Topics("morv", "lab"));
    // serial is empty for the dongle's topic, which is ours without belonging to a beacon. In the
    // rows that are not ours it is not compared.
    struct Case {
        std::string topic;
        bool ours;
        std::optional<uint32_t> serial;
    } cases[] = {
        {config_topic("sensor", "100101_rssi"), true, 100101},
        {config_topic("event", "7_command"), true, 7},
        {config_topic("binary_sensor", "dongle_connected"), true, std::nullopt},
        {config_topic("text", "100101_rssi"), false, {}},     // rssi is a sensor
        {config_topic("sensor", "+1_rssi"), false, {}},
        {config_topic("sensor", "4294967296_rssi"), false, {}},
        {"homeassistant/sensor/morv_other/1_rssi/config", false, {}},
        {"homeassistant/sensor/morv_lab/1_rssi/x/config", false, {}},
        {"other/sensor/morv_lab/1_rssi/config", false, {}},
    };
    // A topic is accepted only in the exact form the program writes. 4294967296 is 2^32, one more
    // than a 32-bit serial can hold, and "+1" is a number that a lenient parser would take as 1.
    for (const Case& c : cases) {
        const auto parsed = mqtt::parse_ha_config_topic(id, c.topic);
        EXPECT_EQ(parsed.has_value(), c.ours) << c.topic;
        // The first check does not stop the test on a mismatch, so the result is tested again
        // before it is dereferenced.
        if (parsed && c.ours) {
            EXPECT_EQ(parsed->serial, c.serial) << c.topic;
        }
    }
}

}  // namespace
