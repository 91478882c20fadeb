// The publisher's threads: the reader thread never waits for the broker,
// and what a stalled broker missed reaches it once it moves again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "mqtt/publisher.h"
#include "mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;

// A broker whose publish() blocks while it is held, as a client stuck on a
// full socket would.
class StallingBroker : public mqtt::BrokerOutput {
public:
    bool publish(const std::string& topic, const std::string& payload, bool) override
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !held; });
        latest[topic] = payload;
        changed.notify_all();
        return true;
    }
    void hold(bool on)
    {
        std::lock_guard lock(mutex);
        held = on;
        released.notify_all();
    }
    // Waits (with a generous bound) until `topic` holds a payload for which
    // `pred` is true.
    template <class Pred>
    bool wait_for(const std::string& topic, Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return latest.contains(topic) && pred(latest[topic]); });
    }
    std::mutex mutex;
    std::condition_variable released, changed;
    bool held = false;
    std::map<std::string, std::string> latest;
};

TEST(MqttPublisherThreads, ReaderNeverWaitsForAStalledBroker)
{
    StallingBroker broker;
    mqtt::PublisherHooks hooks;
    mqtt::Publisher publisher(mqtt::Topics("morv", "lab"), 1000ms, broker, hooks);
    publisher.start();
    publisher.broker_connected();
    ASSERT_TRUE(broker.wait_for("morv/lab/status", [](const std::string& p) { return p == "online"; }));

    broker.hold(true);
    // 30 beacons, 20000 reports, all posted while the broker is stuck: if
    // posting waited for the broker this would never finish.
    constexpr int BEACONS = 30, REPORTS = 20000;
    std::thread reader([&] {
        for (int i = 0; i < REPORTS; ++i) {
            const auto report = mqtt_test::interval_report(1000 + i % BEACONS, "B", 10, 0, static_cast<int8_t>(-(i % 90)));
            publisher.PostBeaconReport(report.data());
        }
    });
    reader.join();
    const mqtt::PublisherStats stats = publisher.stats();
    EXPECT_EQ(stats.reports_received, static_cast<uint64_t>(REPORTS));
    EXPECT_EQ(stats.reports_dropped, 0u);

    broker.hold(false);
    // Each beacon's last report reaches the broker.
    for (int b = 0; b < BEACONS; ++b) {
        const int last = (REPORTS - 1 - b) / BEACONS * BEACONS + b;
        const int rssi = -(last % 90);
        EXPECT_TRUE(broker.wait_for("morv/lab/beacons/" + std::to_string(1000 + b), [&](const std::string& p) {
            return !p.empty() && nlohmann::json::parse(p)["rssi_dbm"] == rssi;
        })) << b;
    }
    publisher.stop();
    EXPECT_EQ(broker.latest["morv/lab/status"], "offline");
}

TEST(MqttPublisherThreads, ConfigureRunsOffThePublishingThread)
{
    StallingBroker broker;
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    std::vector<BeaconSettings> sent;
    mqtt::PublisherHooks hooks;
    hooks.configure = [&](const BeaconSettings& s) {
        std::unique_lock lock(gate_mutex);
        sent.push_back(s);
        gate.wait(lock, [&] { return open; });  // the dongle takes its time
        return true;
    };
    mqtt::Publisher publisher(mqtt::Topics("morv", "lab"), 0ms, broker, hooks);
    publisher.start();
    publisher.broker_connected();
    const auto first = mqtt_test::interval_report(258, "K", 10, 0, -50);
    publisher.PostBeaconReport(first.data());
    ASSERT_TRUE(broker.wait_for("morv/lab/beacons/258", [](const std::string&) { return true; }));
    publisher.broker_message("morv/lab/beacons/258/set", R"({"interval": 20})", 16, 1, 1, false);
    ASSERT_TRUE(broker.wait_for("morv/lab/beacons/258/result", [](const std::string& p) {
        return nlohmann::json::parse(p)["result"] == "accepted";
    }));
    // While the command waits for the dongle, reports are still published.
    const auto second = mqtt_test::interval_report(258, "K", 10, 0, -60);
    publisher.PostBeaconReport(second.data());
    EXPECT_TRUE(broker.wait_for("morv/lab/beacons/258", [](const std::string& p) {
        return nlohmann::json::parse(p)["rssi_dbm"] == -60;
    }));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    EXPECT_TRUE(broker.wait_for("morv/lab/beacons/258/result", [](const std::string& p) {
        return nlohmann::json::parse(p)["result"] == "acknowledged";
    }));
    publisher.stop();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].interval, 20);
}

}  // namespace
