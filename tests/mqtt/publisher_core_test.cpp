// The publisher's rules with a fake broker and a fake configure queue, on a
// clock the test moves: retained states, the rate, age-out, reconnects, and
// every road a set command can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "mqtt/publisher_core.h"
#include "mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using mqtt_test::interval_report;

class PublisherCoreTest : public ::testing::Test {
protected:
    mqtt_test::FakeBroker broker;
    mqtt_test::FakeConfigure configure;
    mqtt::SteadyTime now{};
    mqtt::WallTime wall{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}};
    mqtt::PublisherCore core{mqtt::Topics("morv", "lab"), 1000ms, broker, configure, now};

    void advance(std::chrono::milliseconds step)
    {
        now += step;
        wall += step;
        core.tick(now, wall);
    }
    void hear(const mqtt_test::Report& report) { core.report(report.data(), wall, now, wall); }
    void set(const std::string& serial, const std::string& payload, int mid = 0, int qos = 0, bool retain = false)
    {
        core.set_message("morv/lab/beacons/" + serial + "/set", payload, payload.size(), mid, qos, retain, now, wall);
    }
    json last_json(const std::string& topic)
    {
        const auto sent = broker.on(topic);
        EXPECT_FALSE(sent.empty()) << topic;
        return sent.empty() ? json() : json::parse(sent.back().payload);
    }
    std::vector<json> results(const std::string& serial)
    {
        std::vector<json> out;
        for (const auto& s : broker.on("morv/lab/beacons/" + serial + "/result"))
            out.push_back(json::parse(s.payload));
        return out;
    }
};

TEST_F(PublisherCoreTest, ConnectSaysOnlineAndSendsEveryStateRetained)
{
    hear(interval_report(1, "ONE", 10, 0, -50));  // while not yet connected: kept
    core.dongle({true, "1.27", "12A3456"});
    EXPECT_TRUE(broker.sent.empty());

    core.connected(now, wall);
    ASSERT_EQ(broker.on("morv/lab/status").size(), 1u);
    EXPECT_EQ(broker.on("morv/lab/status")[0].payload, "online");
    EXPECT_TRUE(broker.on("morv/lab/status")[0].retain);
    EXPECT_EQ(last_json("morv/lab/dongle"), json::parse(R"({"connected":true,"device_firmware":"1.27","module_firmware":"12A3456"})"));
    const json state = last_json("morv/lab/beacons/1");
    EXPECT_EQ(state["name"], "ONE");
    EXPECT_EQ(state["interval_s"], 10);
    EXPECT_EQ(state["kind"], "interval");
    EXPECT_TRUE(broker.on("morv/lab/beacons/1")[0].retain);

    hear(mqtt_test::battery_report(2, "\xFC", 33, -20, -70));
    const json battery = last_json("morv/lab/beacons/2");
    EXPECT_EQ(battery["battery_v"], 3.3);
    EXPECT_EQ(battery["name"], "\xC3\xBC");  // ISO 8859-1 in, UTF-8 out
    EXPECT_EQ(battery["tx_dbm"], -20);
}

// 30 beacons at 1000 reports/s for 10 s: a bounded stream, and each beacon's
// last state reaches the broker.
TEST_F(PublisherCoreTest, FastReportsGiveABoundedStreamAndKeepTheLastState)
{
    core.connected(now, wall);
    broker.sent.clear();
    constexpr int BEACONS = 30;
    int8_t last_rssi[BEACONS] = {};
    for (int ms = 0; ms < 10'000; ++ms) {
        const int beacon = ms % BEACONS;
        last_rssi[beacon] = static_cast<int8_t>(-40 - ms % 50);
        hear(interval_report(1000 + beacon, "B", 10, 0, last_rssi[beacon]));
        advance(1ms);
    }
    advance(1000ms);  // held states fall due
    EXPECT_LE(broker.sent.size(), static_cast<size_t>(BEACONS * (10 + 2)));
    for (int b = 0; b < BEACONS; ++b)
        EXPECT_EQ(last_json("morv/lab/beacons/" + std::to_string(1000 + b))["rssi_dbm"], last_rssi[b]) << b;
}

TEST_F(PublisherCoreTest, UnchangedReportsAreNotSentAgain)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    advance(5000ms);
    hear(interval_report(1, "ONE", 10, 0, -50));
    advance(5000ms);
    EXPECT_EQ(broker.on("morv/lab/beacons/1").size(), 1u);
}

TEST_F(PublisherCoreTest, AgedOutBeaconIsRemovedWithAnEmptyRetainedMessage)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    // One beacon listed would go after 200 ticks of 100 ms, but a beacon
    // sending every 10 s is kept two of its intervals and 2 s: removed in
    // the 221st tick.
    advance(22000ms);
    EXPECT_EQ(broker.on("morv/lab/beacons/1").size(), 1u);
    advance(100ms);
    const auto sent = broker.on("morv/lab/beacons/1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].payload, "");
    EXPECT_TRUE(sent[1].retain);
    EXPECT_EQ(core.beacon_count(), 0u);
}

TEST_F(PublisherCoreTest, ReconnectRepublishesAndClearsWhatWentMeanwhile)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    hear(interval_report(2, "TWO", 10, 0, -50));
    core.disconnected();
    broker.up = false;
    // Beacon 2 changes; beacon 1 stays silent and ages out while the broker
    // is away (two listed: removed once its age passes 300 ticks).
    for (int i = 0; i < 310; ++i) {
        hear(interval_report(2, "TWO", 20, 0, -50));
        advance(100ms);
    }
    broker.up = true;
    broker.sent.clear();
    core.connected(now, wall);
    EXPECT_EQ(broker.on("morv/lab/status")[0].payload, "online");
    EXPECT_EQ(last_json("morv/lab/beacons/2")["interval_s"], 20);
    ASSERT_EQ(broker.on("morv/lab/beacons/1").size(), 1u);
    EXPECT_EQ(broker.on("morv/lab/beacons/1")[0].payload, "");
}

TEST_F(PublisherCoreTest, CleanShutdownClearsStatesAndSaysOffline)
{
    core.connected(now, wall);
    core.dongle({true, "1.27", "12A3456"});
    hear(interval_report(1, "ONE", 10, 0, -50));
    core.shutdown();
    EXPECT_EQ(broker.on("morv/lab/beacons/1").back().payload, "");
    EXPECT_EQ(last_json("morv/lab/dongle")["connected"], false);
    EXPECT_EQ(broker.on("morv/lab/status").back().payload, "offline");
}

TEST_F(PublisherCoreTest, SetIsFilledInAcceptedAndAcknowledged)
{
    core.connected(now, wall);
    hear(interval_report(258, "KITCHEN1", 10, -10, -50));
    set("258", R"({"interval": 30, "id": "req-1"})", 7, 1);
    ASSERT_EQ(configure.jobs.size(), 1u);
    const BeaconSettings& sent = configure.jobs[0].second;
    EXPECT_EQ(sent.serial_number, 258u);
    EXPECT_EQ(sent.interval, 30);
    EXPECT_EQ(sent.tx_level, -10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.name), 8), "KITCHEN1");

    core.configure_done(configure.jobs[0].first, true, wall);
    const auto r = results("258");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["result"], "accepted");
    EXPECT_EQ(r[0]["id"], "req-1");
    EXPECT_EQ(r[0]["settings"], json::parse(R"({"name":"KITCHEN1","tx_dbm":-10,"interval_s":30})"));
    EXPECT_EQ(r[1]["result"], "acknowledged");
    EXPECT_FALSE(broker.on("morv/lab/beacons/258/result")[0].retain);
}

TEST_F(PublisherCoreTest, UnacknowledgedSetFails)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    set("258", R"({"tx": 5})");
    ASSERT_EQ(configure.jobs.size(), 1u);
    core.configure_done(configure.jobs[0].first, false, wall);
    EXPECT_EQ(results("258").back()["result"], "failed");
}

// A dongle that does not answer holds the queue: what is still waiting 15 s
// after it arrived is "expired" and never sent; what is on its way ends as
// the dongle answers it. A command that waited for its beacon counts from
// its arrival too.
TEST_F(PublisherCoreTest, CommandsNotSentWithinTheirAgeLimitExpire)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    for (int i = 0; i < 3; ++i)
        set("258", R"({"interval": )" + std::to_string(10 + i) + R"(, "id": "q)" + std::to_string(i) + R"("})");
    ASSERT_EQ(configure.jobs.size(), 3u);
    EXPECT_EQ(configure.deadlines[0], now + mqtt::SET_AGE_LIMIT);
    configure.take(configure.jobs[0].first);  // the first is being sent
    advance(mqtt::SET_AGE_LIMIT - 1ms);
    EXPECT_EQ(results("258").size(), 3u) << "only the three accepted";
    advance(1ms);
    std::map<std::string, std::string> outcome;
    for (const json& r : results("258"))
        outcome[r["id"]] = r["result"];
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"q0", "accepted"}, {"q1", "expired"}, {"q2", "expired"}}));
    EXPECT_TRUE(configure.waiting.empty()) << "taken out of the queue: never sent";
    const json expired = results("258").back();
    EXPECT_EQ(expired["settings"]["interval_s"], 12);
    EXPECT_NE(expired["reason"].get<std::string>().find("15 s"), std::string::npos);
    core.configure_done(configure.jobs[0].first, false, wall);
    EXPECT_EQ(results("258").back()["result"], "failed");
    // The queue itself found one past its deadline: expired, once.
    set("258", R"({"interval": 20, "id": "late"})");
    configure.take(configure.jobs.back().first);
    core.configure_expired(configure.jobs.back().first, wall);
    core.configure_expired(configure.jobs.back().first, wall);
    EXPECT_EQ(results("258").back()["result"], "expired");
    EXPECT_EQ(results("258").back()["id"], "late");
    EXPECT_EQ(results("258").size(), 8u);

    // Waited 10 s for its beacon: 5 s left in the queue.
    set("300", R"({"interval": 9, "id": "waited"})");
    advance(10s);
    hear(interval_report(300, "W", 10, 0, -50));
    ASSERT_EQ(configure.deadlines.back(), now + 5s);
}

// What a killed run left is "offline" before the site says "online": the
// status waits until the broker has handed back the session's marker, or
// at most STATUS_HOLD_MAX.
TEST_F(PublisherCoreTest, OnlineWaitsUntilWhatTheBrokerRetainsHasArrived)
{
    core.hold_status_until_caught_up();
    core.connected(now, wall);
    EXPECT_TRUE(broker.on("morv/lab/status").empty());
    const std::string left = R"({"serial":5,"kind":"interval","interval_s":4})";
    core.message("morv/lab/beacons/5", left, left.size(), 0, 1, true, now, wall);
    core.caught_up();
    ASSERT_EQ(broker.on("morv/lab/status").size(), 1u);
    const auto at = [&](const std::string& topic) {
        return std::find_if(broker.sent.begin(), broker.sent.end(),
                            [&](const mqtt_test::Sent& s) { return s.topic == topic; });
    };
    EXPECT_LT(at("morv/lab/beacons/5/availability"), at("morv/lab/status"));
    EXPECT_EQ(at("morv/lab/beacons/5/availability")->payload, "offline");
    core.caught_up();
    EXPECT_EQ(broker.on("morv/lab/status").size(), 1u) << "said once";

    // A broker that never hands the marker back.
    core.disconnected();
    broker.sent.clear();
    core.connected(now, wall);
    advance(mqtt::STATUS_HOLD_MAX - 1ms);
    EXPECT_TRUE(broker.on("morv/lab/status").empty());
    advance(1ms);
    ASSERT_EQ(broker.on("morv/lab/status").size(), 1u);
    EXPECT_EQ(broker.on("morv/lab/status")[0].payload, "online");
}

// Without Home Assistant a beacon's availability comes and goes with its state.
TEST_F(PublisherCoreTest, WithoutDiscoveryAvailabilityGoesWithTheState)
{
    core.connected(now, wall);
    hear(interval_report(1, "ONE", 10, 0, -50));
    ASSERT_EQ(broker.on("morv/lab/beacons/1/availability").size(), 1u);
    EXPECT_EQ(broker.on("morv/lab/beacons/1/availability")[0].payload, "online");
    EXPECT_TRUE(broker.on("morv/lab/beacons/1/availability")[0].retain);
    advance(22100ms);  // leaves the table
    const auto said = broker.on("morv/lab/beacons/1/availability");
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1].payload, "offline");
    EXPECT_EQ(said[2].payload, "");
    EXPECT_EQ(broker.on("morv/lab/beacons/1").back().payload, "");
    // A clean stop leaves none behind either.
    hear(interval_report(2, "TWO", 10, 0, -50));
    core.shutdown();
    EXPECT_EQ(broker.on("morv/lab/beacons/2/availability").back().payload, "");
    EXPECT_EQ(broker.on("morv/lab/beacons/2").back().payload, "");
}

// Each bad command gets its reason and nothing goes to the dongle.
TEST_F(PublisherCoreTest, BadCommandsSendNothing)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    hear(mqtt_test::battery_report(259, "B", 33, 0, -50));
    struct Case {
        std::string segment, payload;
        const char* result_topic;
        const char* reason_part;
    };
    const Case cases[] = {
        {"258", "{bad", "morv/lab/beacons/258/result", "not valid JSON"},
        {"258", R"({"interval": 10, "x": 1})", "morv/lab/beacons/258/result", "unknown field"},
        {"258", R"({"interval": "ten"})", "morv/lab/beacons/258/result", "whole number"},
        {"258", R"({"interval": 200})", "morv/lab/beacons/258/result", "outside 4-99"},
        {"258", "{\"name\": \"\xE2\x82\xAC\"}", "morv/lab/beacons/258/result", "ISO 8859-1"},
        {"258", R"({"name": "TOOLONGNAME"})", "morv/lab/beacons/258/result", "at most 8"},
        {"259", R"({"interval": 10})", "morv/lab/beacons/259/result", "battery"},
        {"25x", R"({"interval": 10})", "morv/lab/beacons/25x/result", "does not name a beacon"},
        // A broker's access rule on .../beacons/258/set must not be bypassed.
        {"0258", R"({"interval": 10})", "morv/lab/beacons/0258/result", "no leading zeros"},
        {"00", R"({"interval": 10})", "morv/lab/beacons/00/result", "no leading zeros"},
        {"+", R"({"interval": 10})", "morv/lab/result", "does not name a beacon"},
        {"#", R"({"interval": 10})", "morv/lab/result", "does not name a beacon"},
        {"258", std::string(100000, 'x'), "morv/lab/beacons/258/result", "100000 bytes is too large"},
    };
    for (const Case& c : cases) {
        broker.sent.clear();
        set(c.segment, c.payload);
        const auto sent = broker.on(c.result_topic);
        ASSERT_EQ(sent.size(), 1u) << c.segment << " " << c.payload.substr(0, 40);
        const json r = json::parse(sent[0].payload);
        EXPECT_EQ(r["result"], "refused");
        EXPECT_NE(r["reason"].get<std::string>().find(c.reason_part), std::string::npos) << r["reason"];
    }
    // A huge payload passed in cut short is still judged by its whole size.
    broker.sent.clear();
    core.set_message("morv/lab/beacons/258/set", "{", 5'000'000, 0, 0, false, now, wall);
    EXPECT_NE(last_json("morv/lab/beacons/258/result")["reason"].get<std::string>().find("5000000 bytes"),
              std::string::npos);
    EXPECT_TRUE(configure.jobs.empty());
}

// A command sent to a topic that names no beacon is answered, not dropped.
TEST_F(PublisherCoreTest, MisplacedCommandsAreRefusedOnTheSiteResult)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    for (const char* topic : {"morv/lab/set", "morv/lab/beacons/set", "morv/lab/dongle/set"}) {
        broker.sent.clear();
        core.message(topic, R"({"interval": 10})", 16, 0, 0, false, now, wall);
        const auto sent = broker.on("morv/lab/result");
        ASSERT_EQ(sent.size(), 1u) << topic;
        const json r = json::parse(sent[0].payload);
        EXPECT_EQ(r["result"], "refused") << topic;
        EXPECT_NE(r["reason"].get<std::string>().find("morv/lab/beacons/SERIAL/set"), std::string::npos);
    }
    broker.sent.clear();
    core.message("morv/lab/beacons/258/set/x", R"({"interval": 10})", 16, 0, 0, false, now, wall);
    core.message("morv/other/set", R"({"interval": 10})", 16, 0, 0, false, now, wall);
    EXPECT_TRUE(broker.sent.empty());
    EXPECT_TRUE(configure.jobs.empty());
}

// A beacon heard every second without a change still has its state sent
// now and then, so that the broker's last_heard is never far behind.
TEST_F(PublisherCoreTest, UnchangedBeaconIsSentAgainWhileHeard)
{
    core.connected(now, wall);
    std::vector<mqtt::WallTime> sent_at;
    for (int second = 0; second <= 95; ++second) {
        hear(interval_report(7, "SAME", 4, 0, -50));
        if (broker.on("morv/lab/beacons/7").size() > sent_at.size())
            sent_at.push_back(wall);
        advance(1000ms);
    }
    ASSERT_GE(sent_at.size(), 4u);  // at 0, 30, 60, 90 s
    for (size_t i = 1; i < sent_at.size(); ++i)
        EXPECT_LE(sent_at[i] - sent_at[i - 1], mqtt::STATE_REFRESH + 1s);
    const auto last = broker.on("morv/lab/beacons/7").back();
    const json state = json::parse(last.payload);
    EXPECT_EQ(state["last_heard"], state["time"]);  // the report that sent it
    // Not more than that: an unchanged beacon costs one message per refresh.
    EXPECT_LE(sent_at.size(), 5u);
}

// A run that was killed left retained states; those of beacons that are no
// longer heard go once they have had time to be heard; a beacon that is
// heard keeps its state; a clean stop clears the rest.
TEST_F(PublisherCoreTest, RetainedStatesOfBeaconsGoneAreRemoved)
{
    core.connected(now, wall);
    const auto found = [&](uint32_t serial, const std::string& payload) {
        core.message("morv/lab/beacons/" + std::to_string(serial), payload, payload.size(), 0, 1, true, now, wall);
    };
    found(500, R"({"serial":500,"kind":"interval","interval_s":4})");
    found(501, R"({"serial":501,"kind":"battery","battery_v":3.0})");
    found(258, R"({"serial":258,"kind":"interval","interval_s":10})");
    found(502, "not json");
    // A live state (another publisher's) is none of ours to remove.
    core.message("morv/lab/beacons/503", R"({"interval_s":4})", 15, 0, 1, false, now, wall);
    advance(5000ms);
    hear(interval_report(258, "K", 10, 0, -50));
    const auto removed = [&](uint32_t serial) {
        const auto sent = broker.on("morv/lab/beacons/" + std::to_string(serial));
        return !sent.empty() && sent.back().payload.empty() && sent.back().retain;
    };
    for (int i = 0; i < 12; ++i)
        advance(1000ms);  // 17 s: before two intervals and the margin
    EXPECT_FALSE(removed(500));
    advance(2000ms);
    EXPECT_TRUE(removed(500));
    EXPECT_FALSE(removed(501));
    EXPECT_FALSE(removed(502));
    EXPECT_FALSE(removed(258));
    EXPECT_TRUE(broker.on("morv/lab/beacons/503").empty());
    EXPECT_LE(core.next_wakeup(), now + mqtt::FOUND_STATE_GRACE_MAX);
    core.shutdown();
    EXPECT_TRUE(removed(501));
    EXPECT_TRUE(removed(502));
    EXPECT_TRUE(removed(258));
    EXPECT_EQ(core.counters().found_removed, 3u);
}

TEST_F(PublisherCoreTest, RedeliveredAndRepeatedCommandsAreActedOnOnce)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    set("258", R"({"interval": 11})", 42, 1);
    set("258", R"({"interval": 11})", 42, 1);   // the broker's redelivery
    set("258", R"({"interval": 11})", 43, 1);   // a new message: acted on
    set("258", R"({"interval": 12, "id": "once"})", 44, 1);
    set("258", R"({"interval": 12, "id": "once"})", 45, 1);  // sent twice by its sender
    set("258", R"({"interval": 12, "id": "kept"})", 0, 0, true);  // retained: old news
    EXPECT_EQ(configure.jobs.size(), 3u);
    // After a reconnect to the same session the broker may deliver it again;
    // in a new session packet ids start afresh and the id is a new message.
    core.disconnected();
    core.connected(now, wall, true);
    set("258", R"({"interval": 11})", 42, 1);
    EXPECT_EQ(configure.jobs.size(), 3u);
    core.disconnected();
    core.connected(now, wall, false);
    set("258", R"({"interval": 11})", 42, 1);
    EXPECT_EQ(configure.jobs.size(), 4u);
    const auto r = results("258");
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[6]["result"], "duplicate");
    EXPECT_EQ(r[7]["result"], "accepted");
    EXPECT_EQ(r[1]["result"], "duplicate");
    EXPECT_EQ(r[4]["result"], "duplicate");
    EXPECT_EQ(r[4]["id"], "once");
    EXPECT_EQ(r[5]["result"], "refused");
    EXPECT_NE(r[5]["reason"].get<std::string>().find("retained"), std::string::npos);
    EXPECT_EQ(r[5]["id"], "kept");
}

TEST_F(PublisherCoreTest, CommandWaitsForItsBeaconThenGivesUp)
{
    core.connected(now, wall);
    set("300", R"({"interval": 9})");
    set("301", R"({"interval": 9})");
    EXPECT_TRUE(results("300").empty());
    advance(5000ms);
    hear(interval_report(300, "LATE", 10, 0, -50));  // heard in time
    ASSERT_EQ(configure.jobs.size(), 1u);
    EXPECT_EQ(configure.jobs[0].second.serial_number, 300u);
    EXPECT_EQ(results("300").back()["result"], "accepted");
    advance(10000ms);
    ASSERT_EQ(results("301").size(), 1u);
    EXPECT_EQ(results("301")[0]["result"], "not heard");
    EXPECT_EQ(configure.jobs.size(), 1u);
}

TEST_F(PublisherCoreTest, FullConfigureQueueRefuses)
{
    core.connected(now, wall);
    hear(interval_report(258, "K", 10, 0, -50));
    configure.full = true;
    set("258", R"({"interval": 9})");
    EXPECT_EQ(results("258").back()["result"], "refused");
}

}  // namespace
