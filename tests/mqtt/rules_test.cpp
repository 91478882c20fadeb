// Topic names, the set command's checks and fill-in, and the rate limiter.
#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/beacon_report.h"
#include "mqtt/rate_limiter.h"
#include "mqtt/set_command.h"
#include "mqtt/topics.h"
#include "mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(MqttTopics, PrefixAndSiteChecks)
{
    struct Case {
        const char* text;
        bool prefix_ok, site_ok;
    };
    const Case cases[] = {
        {"morv", true, true},       {"a/b", true, false},  {"", false, false},      {"a//b", false, false},
        {"we+st", false, false},    {"#", false, false},   {"$SYS", false, false},  {"a/", false, false},
        {"Küche", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!mqtt::check_topic_prefix(c.text).has_value(), c.prefix_ok) << c.text;
        EXPECT_EQ(!mqtt::check_site(c.text).has_value(), c.site_ok) << c.text;
    }
    EXPECT_TRUE(mqtt::check_site(std::string("a\0b", 3)).has_value());
}

TEST(MqttTopics, NamesAndSetTopics)
{
    const mqtt::Topics topics("morv", "lab");
    EXPECT_EQ(topics.status(), "morv/lab/status");
    EXPECT_EQ(topics.dongle(), "morv/lab/dongle");
    EXPECT_EQ(topics.beacon(1234), "morv/lab/beacons/1234");
    EXPECT_EQ(topics.set_filter(), "morv/lab/beacons/+/set");
    EXPECT_EQ(topics.set_segment("morv/lab/beacons/1234/set"), "1234");
    EXPECT_EQ(topics.set_segment("morv/lab/beacons//set"), "");
    EXPECT_FALSE(topics.set_segment("morv/lab/beacons/1234"));
    EXPECT_FALSE(topics.set_segment("morv/other/beacons/1234/set"));
    EXPECT_FALSE(topics.set_segment("morv/lab/beacons/1234/result"));
    // Results go where the sender listens, unless the segment cannot stand
    // in a topic name.
    EXPECT_EQ(topics.result_for("1234"), "morv/lab/beacons/1234/result");
    EXPECT_EQ(topics.result_for("abc"), "morv/lab/beacons/abc/result");
    EXPECT_EQ(topics.result_for("+"), "morv/lab/result");
    EXPECT_EQ(topics.result_for("#"), "morv/lab/result");
    EXPECT_EQ(topics.result_for(""), "morv/lab/result");
}

TEST(MqttTopics, SerialSegments)
{
    EXPECT_EQ(mqtt::parse_serial_segment("1234"), 1234u);
    EXPECT_EQ(mqtt::parse_serial_segment("4294967295"), 4294967295u);
    for (const char* bad : {"", "4294967296", "-1", "12a", " 12", "0x10", "+"})
        EXPECT_FALSE(mqtt::parse_serial_segment(bad)) << bad;
}

// Every bad payload is refused with a reason that names the problem.
TEST(MqttSetCommand, BadPayloadsAreRefusedWithTheirReason)
{
    struct Case {
        std::string payload;
        const char* reason_part;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"", "not valid JSON"},
        {"[1,2]", "must be a JSON object"},
        {"\"interval\"", "must be a JSON object"},
        {"{}", "nothing to set"},
        {R"({"interval": 10, "colour": "red"})", "unknown field \"colour\""},
        {R"({"interval": "10"})", "interval must be a whole number"},
        {R"({"interval": 10.5})", "interval must be a whole number"},
        {R"({"interval": 3})", "interval 3 is out of range; allowed 4 to 99"},
        {R"({"interval": 100})", "out of range"},
        {R"({"interval": 18446744073709551615})", "out of range"},
        {R"({"interval": -99999999999999999999})", "whole number"},
        {R"({"tx": 3})", "tx 3 is not a TX level; allowed (dBm): 5, 0, -10, -20, -30"},
        {R"({"tx": true})", "tx must be a whole number"},
        {R"({"name": 12})", "name must be a text"},
        {R"({"name": "NINECHARS"})", "name has 9 characters; at most 8"},
        {"{\"name\": \"\xE2\x82\xAC\"}", "outside ISO 8859-1"},  // the euro sign
        {R"({"name": "a\u0000b"})", "outside ISO 8859-1"},
        {"{\"name\": \"\xC3\x28\"}", "not valid JSON"},  // broken UTF-8
        {R"({"interval": 10, "interval": 20})", "names a field twice"},
        {R"({"id": 5, "interval": 10})", "id must be a text"},
        {std::string(2000, ' ') + "{}", "too large"},
        {std::string(600, '[') + std::string(600, ']'), "too large"},
    };
    for (const Case& c : cases) {
        const mqtt::ParsedSet parsed = mqtt::parse_set_payload(c.payload);
        EXPECT_FALSE(parsed.request) << c.payload;
        EXPECT_NE(parsed.reason.find(c.reason_part), std::string::npos) << c.payload << " -> " << parsed.reason;
    }
}

TEST(MqttSetCommand, GoodPayloads)
{
    const auto parsed = mqtt::parse_set_payload("{\"name\": \"K\xC3\xBC" "che\", \"tx\": -10, \"interval\": 4, \"id\": \"a1\"}");
    ASSERT_TRUE(parsed.request) << parsed.reason;
    const mqtt::NameBytes kueche = {'K', 0xFC, 'c', 'h', 'e', 0, 0, 0};
    EXPECT_EQ(parsed.request->name, kueche);
    EXPECT_EQ(parsed.request->tx_level, -10);
    EXPECT_EQ(parsed.request->interval, 4);
    EXPECT_EQ(parsed.request->id, "a1");

    const auto eight = mqtt::parse_set_payload(R"({"name": "ABCDEFGH"})");
    ASSERT_TRUE(eight.request);
    EXPECT_EQ(*eight.request->name, (mqtt::NameBytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    EXPECT_FALSE(eight.request->interval);

    // An empty name is "no name": eight 0xFF bytes, as the edit dialog sends.
    const auto unnamed = mqtt::parse_set_payload(R"({"name": ""})");
    ASSERT_TRUE(unnamed.request);
    EXPECT_EQ(*unnamed.request->name, (mqtt::NameBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The id is read even from a payload refused for another reason.
    const auto refused = mqtt::parse_set_payload(R"({"id": "x7", "interval": 1})");
    EXPECT_FALSE(refused.request);
    EXPECT_EQ(refused.id, "x7");
}

BeaconReport decoded(const mqtt_test::Report& bytes)
{
    BeaconReport report{};
    EXPECT_TRUE(decode_beacon_report(bytes.data(), &report));
    return report;
}

TEST(MqttSetCommand, FillInFromTheLatestReport)
{
    const BeaconReport latest = decoded(mqtt_test::interval_report(258, "KITCHEN1", 10, -10, -50));
    mqtt::SetRequest only_interval;
    only_interval.interval = 30;
    const mqtt::FilledSet filled = mqtt::fill_in_settings(only_interval, latest);
    ASSERT_TRUE(filled.settings);
    EXPECT_EQ(filled.settings->serial_number, 258u);
    EXPECT_EQ(std::memcmp(filled.settings->name, "KITCHEN1", 8), 0);
    EXPECT_EQ(filled.settings->tx_level, -10);
    EXPECT_EQ(filled.settings->interval, 30);

    // A reported interval the beacon cannot be given back is brought into range.
    mqtt::SetRequest only_tx;
    only_tx.tx_level = 5;
    const auto slow = mqtt::fill_in_settings(only_tx, decoded(mqtt_test::interval_report(7, "S", 600, 0, -50)));
    ASSERT_TRUE(slow.settings);
    EXPECT_EQ(slow.settings->interval, 99);
    EXPECT_EQ(slow.settings->tx_level, 5);

    const auto battery = mqtt::fill_in_settings(only_tx, decoded(mqtt_test::battery_report(9, "B", 33, 0, -50)));
    EXPECT_FALSE(battery.settings);
    EXPECT_NE(battery.reason.find("battery"), std::string::npos);
}

TEST(MqttRateLimiter, AtMostOncePerIntervalAndTheLastStateIsKept)
{
    mqtt::RateLimiter limiter(1000ms);
    const mqtt::SteadyTime t0{};
    using D = mqtt::RateLimiter::Decision;
    ASSERT_EQ(limiter.offer(1, "a", t0), D::PUBLISH_NOW);
    limiter.published(1, "a", t0);
    EXPECT_EQ(limiter.offer(1, "a", t0 + 10ms), D::UNCHANGED);
    EXPECT_EQ(limiter.offer(1, "b", t0 + 20ms), D::HELD);
    EXPECT_EQ(limiter.offer(1, "c", t0 + 30ms), D::HELD);
    EXPECT_TRUE(limiter.due(t0 + 999ms).empty());
    EXPECT_EQ(limiter.next_due(), t0 + 1000ms);
    EXPECT_EQ(limiter.due(t0 + 1000ms), std::vector<uint32_t>{1});
    limiter.published(1, "c", t0 + 1000ms);
    EXPECT_FALSE(limiter.next_due());
    // Back to the published state before the interval ends: nothing owed.
    EXPECT_EQ(limiter.offer(1, "d", t0 + 1100ms), D::HELD);
    EXPECT_EQ(limiter.offer(1, "c", t0 + 1200ms), D::UNCHANGED);
    EXPECT_TRUE(limiter.due(t0 + 5000ms).empty());
    // A quiet beacon's change goes out at once.
    EXPECT_EQ(limiter.offer(1, "e", t0 + 5000ms), D::PUBLISH_NOW);
    // Beacons are independent.
    EXPECT_EQ(limiter.offer(2, "a", t0 + 1001ms), D::PUBLISH_NOW);
}

}  // namespace
