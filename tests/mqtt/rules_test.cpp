// Topic names, the set command's checks and fill-in, and the rate limiter.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <cstring>

#include "core/protocol/beacon_report.h"
#include "mqtt/beacon_json.h"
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
        {"Küche", true, true},      {"hall 3", true, true}, {"€/x", true, false},
        // What the broker and its client library refuse in a topic or a client id.
        {"\xff\xfe", false, false},  {"hall\x1b]0;x\a", false, false}, {"hall\xc2\x9b", false, false},
        {"a\x7f", false, false},      {"\xc3", false, false},        {"\xef\xbf\xbe", false, false},
        {"\xef\xb7\x90", false, false}, {"a\tb", false, false},     {"\xc0\xaf", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!mqtt::check_topic_prefix(c.text).has_value(), c.prefix_ok) << c.text;
        EXPECT_EQ(!mqtt::check_site(c.text).has_value(), c.site_ok) << c.text;
    }
    EXPECT_TRUE(mqtt::check_site(std::string("a\0b", 3)).has_value());
    // The reason names what is wrong and where.
    EXPECT_EQ(mqtt::check_site("hall\x1b").value_or(""),
              "the site name must not contain control characters (U+001B at byte 5)");
    EXPECT_EQ(mqtt::check_topic_prefix("m\xff").value_or(""), "the topic prefix is not valid UTF-8 (byte 2)");
}

TEST(MqttTopics, UserNameChecks)
{
    for (const char* good : {"", "fleet", "Jürgen", "hall 3 \u20ac"})
        EXPECT_FALSE(mqtt::check_user_name(good).has_value()) << good;
    for (const char* bad : {"\xff", "u\x01", "u\xc2\x85", "\xed\xa0\x80"})
        EXPECT_TRUE(mqtt::check_user_name(bad).has_value()) << bad;
}

TEST(MqttTopics, NamesAndSetTopics)
{
    const mqtt::Topics topics("morv", "lab");
    EXPECT_EQ(topics.status(), "morv/lab/status");
    EXPECT_EQ(topics.dongle(), "morv/lab/dongle");
    EXPECT_EQ(topics.beacon(1234), "morv/lab/beacons/1234");
    EXPECT_EQ(topics.set_filter(), "morv/lab/beacons/+/set");
    EXPECT_EQ(topics.set_segment("morv/lab/beacons/1234/set"), "1234");
    // An empty segment is still a match: the optional holds "". That differs from the topics
    // below, which give no value because they lack the /set ending or belong to another site.
    EXPECT_EQ(topics.set_segment("morv/lab/beacons//set"), "");
    EXPECT_FALSE(topics.set_segment("morv/lab/beacons/1234"));
    EXPECT_FALSE(topics.set_segment("morv/other/beacons/1234/set"));
    EXPECT_FALSE(topics.set_segment("morv/lab/beacons/1234/result"));
    // Results go where the sender listens, unless the segment cannot stand
    // in a topic name.
    EXPECT_EQ(topics.result_for("1234"), "morv/lab/beacons/1234/result");
    EXPECT_EQ(topics.result_for("abc"), "morv/lab/beacons/abc/result");
    // MQTT forbids + and # in the name of a topic published to, and an empty segment would leave
    // an empty level, so these answers fall back to the site's own result topic.
    EXPECT_EQ(topics.result_for("+"), "morv/lab/result");
    EXPECT_EQ(topics.result_for("#"), "morv/lab/result");
    EXPECT_EQ(topics.result_for(""), "morv/lab/result");
}

// The interval texts every front end shares, each as the value of a set
// payload. JSON carries numbers, not the text typed: 10.0 and 1e1 are the
// number ten (senders that only know doubles write 10.0), and leading zeros
// or a plus sign are no JSON at all. The same text as a JSON string is
// refused: the payload takes numbers only.
TEST(MqttSetCommand, IntervalTextsOfEveryFrontEnd)
{
    std::ifstream file(MORV_SETTING_TEXTS);
    const nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(table.is_object()) << MORV_SETTING_TEXTS;
    for (const auto& row : table["interval"]) {
        const std::string text = row["text"];
        SCOPED_TRACE("interval " + text);
        const auto& expected = row["mqtt"];
        const mqtt::ParsedSet as_number = mqtt::parse_set_command("100101", "{\"interval\": " + text + "}");
        if (expected.is_number()) {
            ASSERT_TRUE(as_number.request) << as_number.reason;
            EXPECT_EQ(as_number.request->settings.interval_s, expected.get<uint16_t>());
        } else if (expected == "not JSON") {
            EXPECT_FALSE(as_number.request);
            EXPECT_NE(as_number.reason.find("not valid JSON"), std::string::npos) << as_number.reason;
        } else {
            ASSERT_EQ(expected, "refused");
            EXPECT_FALSE(as_number.request);
            EXPECT_EQ(as_number.reason.rfind("interval: ", 0), 0u) << as_number.reason;
        }
        const mqtt::ParsedSet as_string =
            mqtt::parse_set_command("100101", nlohmann::json{{"interval", text}}.dump());
        EXPECT_FALSE(as_string.request);
        EXPECT_EQ(as_string.reason.rfind("interval: must be a whole number", 0), 0u) << as_string.reason;
    }
}

// What --forget-site may remove: the site's own topics, never those of a
// site whose base lies below this one's.
TEST(MqttTopics, OwnTopicsLeaveASiteBelowAlone)
{
    const mqtt::Topics topics("morv", "lab");
    struct Case {
        const char* topic;
        bool own;
    };
    const Case cases[] = {
        {"morv/lab/status", true},
        {"morv/lab/dongle", true},
        {"morv/lab/beacons/100101", true},
        {"morv/lab/beacons/100101/availability", true},
        {"morv/lab/beacons/100101/set", true},
        {"morv/lab/beacons/0100101/set", true},  // a command left retained under the site's filter
        // A site "x" under the prefix "morv/lab", and "beacons" under it.
        {"morv/lab/x/status", false},
        {"morv/lab/x/dongle", false},
        {"morv/lab/x/beacons/100101", false},
        {"morv/lab/x/beacons/100101/availability", false},
        {"morv/lab/beacons/status", false},
        {"morv/lab/beacons/beacons/100101", false},
        {"morv/lab/beacons/beacons/100101/availability", false},
        {"morv/lab/beacons/100101/beacons/1/set", false},
        // Ours in name only.
        {"morv/lab/beacons/0100101", false},
        {"morv/lab/beacons/100101/result", false},
        {"morv/lab/status/x", false},
        {"morv/lab2/status", false},
        {"morv/lab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(topics.is_own(c.topic), c.own) << c.topic;
}

// Every bad payload is refused with a reason that names the problem (the
// field and what is allowed, in the words of `morv configure`).
TEST(MqttSetCommand, BadPayloadsAreRefusedWithTheirReason)
{
    struct Case {
        std::string payload;
        const char* reason_part;
    };
    // Some cases fix the order of the checks. 600 + 600 brackets are 1200 bytes and are refused by
    // size, while 500 + 500 get as far as the type check. Numbers vary by how they parse:
    // 18446744073709551615 still fits an unsigned 64-bit integer and so fails on range, but
    // -99999999999999999999 fits no integer type, becomes a double and is refused as not whole, as
    // is 1e300.
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"", "not valid JSON"},
        {"[1,2]", "must be a JSON object"},
        {"\"interval\"", "must be a JSON object"},
        {"{}", "nothing to set"},
        {R"({"interval": 10, "colour": "red"})", "unknown field \"colour\""},
        {R"({"interval": "10"})", "interval: must be a whole number"},
        {R"({"interval": 10.5})", "interval: must be a whole number"},
        {R"({"interval": 8.5e0})", "interval: must be a whole number"},
        {R"({"interval": 1e300})", "interval: must be a whole number"},
        {R"({"interval": 3.0})", "interval: \"3\" is outside 4-99"},
        {R"({"tx": 7.0})", "not a TX level"},
        {R"({"interval": 3})", "interval: \"3\" is outside 4-99"},
        {R"({"interval": 100})", "outside 4-99"},
        {R"({"interval": 18446744073709551615})", "outside 4-99"},
        {R"({"interval": -99999999999999999999})", "whole number"},
        {R"({"tx": 3})", "tx: \"3\" is not a TX level"},
        {R"({"tx": true})", "tx: must be a whole number"},
        {R"({"tx": null})", "tx: must be a whole number"},
        {R"({"name": 12})", "name: must be a text"},
        {R"({"name": "NINECHARS"})", "has 9 characters; at most 8"},
        {"{\"name\": \"\xE2\x82\xAC\"}", "outside ISO 8859-1"},  // the euro sign
        {R"({"name": "a\u0000b"})", "control character (U+0000)"},
        {"{\"name\": \"\xC3\x28\"}", "not valid JSON"},  // broken UTF-8
        {R"({"interval": 10, "interval": 20})", "names a field twice"},
        {R"({"id": 5, "interval": 10})", "id: must be a text"},
        {R"({"id": ")" + std::string(65, 'i') + R"(", "interval": 10})", "id: longer than 64"},
        {std::string(2000, ' ') + "{}", "too large"},
        {std::string(600, '[') + std::string(600, ']'), "too large"},
        {std::string(500, '[') + std::string(500, ']'), "must be a JSON object"},
    };
    for (const Case& c : cases) {
        const mqtt::ParsedSet parsed = mqtt::parse_set_command("1234", c.payload);
        EXPECT_FALSE(parsed.request) << c.payload;
        EXPECT_NE(parsed.reason.find(c.reason_part), std::string::npos) << c.payload << " -> " << parsed.reason;
    }
}

TEST(MqttSetCommand, GoodPayloads)
{
    // The literal is split before "che" because a hex escape takes in every hex digit that
    // follows, and c is one. The two UTF-8 bytes C3 BC become the single ISO 8859-1 byte FC, so
    // the name has five bytes and three zeros of padding. The serial comes from the first
    // argument, not from the payload.
    const auto parsed =
        mqtt::parse_set_command("258", "{\"name\": \"K\xC3\xBC" "che\", \"tx\": -10, \"interval\": 4, \"id\": \"a1\"}");
    ASSERT_TRUE(parsed.request) << parsed.reason;
    const std::array<uint8_t, 8> kueche = {'K', 0xFC, 'c', 'h', 'e', 0, 0, 0};
    EXPECT_EQ(parsed.request->settings.serial, 258u);
    EXPECT_EQ(parsed.request->settings.name, kueche);
    EXPECT_EQ(parsed.request->settings.tx_dbm, -10);
    EXPECT_EQ(parsed.request->settings.interval_s, 4);
    EXPECT_EQ(parsed.request->id, "a1");

    const auto eight = mqtt::parse_set_command("1", R"({"name": "ABCDEFGH"})");
    ASSERT_TRUE(eight.request);
    // Eight characters fill the whole field, so a name of full length has no terminating zero and
    // must be read by its length.
    EXPECT_EQ(*eight.request->settings.name, (std::array<uint8_t, 8>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    // A field the payload leaves out stays empty instead of getting a default; fill_in_settings
    // relies on this to know what to take from the latest report.
    EXPECT_FALSE(eight.request->settings.interval_s);

    // As with `morv configure`, an empty name keeps the beacon's own.
    const auto empty_name = mqtt::parse_set_command("1", R"({"name": ""})");
    ASSERT_TRUE(empty_name.request);
    EXPECT_FALSE(empty_name.request->settings.name);

    // Senders that only know doubles write a whole number with a fraction of
    // zero; it is the same number.
    struct Integral {
        const char* payload;
        int interval_s, tx_dbm;
    };
    // 1e1 is parsed as a double although it has no fraction, and -0.0 must come out as plain 0.
    for (const Integral& c : {Integral{R"({"interval": 8.0, "tx": -10.0})", 8, -10},
                              Integral{R"({"interval": 1e1, "tx": 0.0})", 10, 0},
                              Integral{R"({"interval": 99.000, "tx": -0.0})", 99, 0}}) {
        const auto integral = mqtt::parse_set_command("1", c.payload);
        ASSERT_TRUE(integral.request) << c.payload << " -> " << integral.reason;
        EXPECT_EQ(integral.request->settings.interval_s, c.interval_s) << c.payload;
        EXPECT_EQ(integral.request->settings.tx_dbm, c.tx_dbm) << c.payload;
    }

    // The id is read even from a payload refused for another reason.
    const auto refused = mqtt::parse_set_command("1", R"({"id": "x7", "interval": 1})");
    // There is no request to carry the id here, so it is read from the ParsedSet itself, which
    // lets a refusal still be matched to its command.
    EXPECT_FALSE(refused.request);
    EXPECT_EQ(refused.id, "x7");
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a
// function that returns one. A failed decode therefore marks the test as failed but still hands
// back the report.
BeaconReport decoded(const mqtt_test::Report& bytes)
{
    BeaconReport report{};
    EXPECT_TRUE(decode_beacon_report(bytes.data(), &report));
    return report;
}

TEST(MqttSetCommand, FillInFromTheLatestReport)
{
    const BeaconReport latest = decoded(mqtt_test::interval_report(258, "KITCHEN1", 10, -10, -50));
    const auto only_interval = mqtt::parse_set_command("258", R"({"interval": 30})");
    ASSERT_TRUE(only_interval.request);
    // Only the interval was given, so 30 comes from the command, while name and TX level -10 are
    // taken from the report, whose own interval of 10 is overridden.
    const mqtt::FilledSet filled = mqtt::fill_in_settings(*only_interval.request, latest);
    ASSERT_TRUE(filled.settings);
    EXPECT_EQ(filled.settings->serial_number, 258u);
    // Compares exactly eight bytes, since "KITCHEN1" leaves no room for a terminator.
    EXPECT_EQ(std::memcmp(filled.settings->name, "KITCHEN1", 8), 0);
    EXPECT_EQ(filled.settings->tx_level, -10);
    EXPECT_EQ(filled.settings->interval, 30);

    const auto only_tx = mqtt::parse_set_command("9", R"({"tx": 5})");
    ASSERT_TRUE(only_tx.request);
    // The command parses without fault, because the parser sees only serial and payload. That the
    // beacon is a battery one is known from its report, so the refusal can only come at this step.
    const auto battery = mqtt::fill_in_settings(*only_tx.request, decoded(mqtt_test::battery_report(9, "B", 33, 0, -50)));
    EXPECT_FALSE(battery.settings);
    EXPECT_NE(battery.reason.find("battery"), std::string::npos);
}

// A heard name with control characters is never sent back; the state shows
// it made safe.
TEST(MqttSetCommand, HeardNameWithControlsIsNeverKept)
{
    const BeaconReport latest = decoded(mqtt_test::interval_report(258, "\x1b]0;PWN\x07", 10, -10, -50));
    const struct {
        const char* payload;
        bool refused;
    } cases[] = {
        {R"({"tx": 0})", true},
        {R"({"interval": 30, "name": ""})", true},
        {R"({"name": "SAFE"})", false},
    };
    for (const auto& c : cases) {
        const auto parsed = mqtt::parse_set_command("258", c.payload);
        ASSERT_TRUE(parsed.request) << c.payload;
        const mqtt::FilledSet filled = mqtt::fill_in_settings(*parsed.request, latest);
        EXPECT_EQ(c.refused, !filled.settings) << c.payload;
        if (c.refused) {
            EXPECT_NE(filled.reason.find("give \"name\""), std::string::npos) << filled.reason;
            EXPECT_EQ(filled.reason.find('\x1b'), std::string::npos) << filled.reason;
        }
    }
    const std::string state = mqtt::beacon_state_json(latest, mqtt::WallTime{}, mqtt::WallTime{});
    EXPECT_NE(state.find("\"name\":\"\xEF\xBF\xBD]0;PWN\xEF\xBF\xBD\""), std::string::npos) << state;
    const auto shown_back = mqtt::parse_set_command("258", "{\"name\": \"\xEF\xBF\xBD]0;PWN\"}");
    EXPECT_FALSE(shown_back.request);
    EXPECT_NE(shown_back.reason.find("U+FFFD"), std::string::npos) << shown_back.reason;
}

// The limiter reads no clock: each call is given its time, so the test needs no sleeping. offer()
// decides, and the caller reports an actual send with published(), which sets the state and time
// that later offers are measured against.
TEST(MqttRateLimiter, AtMostOncePerIntervalAndTheLastStateIsKept)
{
    mqtt::RateLimiter limiter(1000ms);
    const mqtt::SteadyTime t0{};
    using D = mqtt::RateLimiter::Decision;
    ASSERT_EQ(limiter.offer(1, "a", t0), D::PUBLISH_NOW);
    limiter.published(1, "a", t0);
    EXPECT_EQ(limiter.offer(1, "a", t0 + 10ms), D::UNCHANGED);
    // Only 20 ms have passed since the send at t0, so the change is held. "c" then follows within
    // the same interval, and the beacon still falls due once, not twice.
    EXPECT_EQ(limiter.offer(1, "b", t0 + 20ms), D::HELD);
    EXPECT_EQ(limiter.offer(1, "c", t0 + 30ms), D::HELD);
    EXPECT_TRUE(limiter.due(t0 + 999ms).empty());
    // The due time counts from the last send, 0 + 1000 ms, not from the held offers at 20 and 30
    // ms. At 999 ms nothing is due yet; at exactly 1000 ms it is.
    EXPECT_EQ(limiter.next_due(), t0 + 1000ms);
    EXPECT_EQ(limiter.due(t0 + 1000ms), std::vector<uint32_t>{1});
    limiter.published(1, "c", t0 + 1000ms);
    // Sending the held state settles the debt, so there is no next due time and the optional is
    // empty.
    EXPECT_FALSE(limiter.next_due());
    // Back to the published state before the interval ends: nothing owed.
    EXPECT_EQ(limiter.offer(1, "d", t0 + 1100ms), D::HELD);
    // "c" equals what was published at 1000 ms, so it also cancels the held "d". Otherwise the
    // beacon would still come up as due at 2000 ms with nothing new to say.
    EXPECT_EQ(limiter.offer(1, "c", t0 + 1200ms), D::UNCHANGED);
    EXPECT_TRUE(limiter.due(t0 + 5000ms).empty());
    // A quiet beacon's change goes out at once.
    EXPECT_EQ(limiter.offer(1, "e", t0 + 5000ms), D::PUBLISH_NOW);
    // Beacons are independent.
    EXPECT_EQ(limiter.offer(2, "a", t0 + 1001ms), D::PUBLISH_NOW);
}

}  // namespace
