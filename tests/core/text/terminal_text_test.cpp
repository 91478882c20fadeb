// Text made safe for a terminal: controls and broken bytes shown as the
// replacement character, JSON kept meaning the same without raw controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/report/beacon_output.h"
#include "core/text/safe_text.h"

namespace {

TEST(TerminalText, ControlsAndBrokenBytesBecomeTheReplacementCharacter)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"K\xC3\xBC" "che", "K\xC3\xBC" "che"},  // UTF-8 stays
        {"\x1b[2J\x1b[H", fffd + "[2J" + fffd + "[H"},
        {"a\r\nb\t", "a" + fffd + fffd + "b" + fffd},
        {"\xC2\x9B" "1m", fffd + "1m"},  // C1 CSI as UTF-8
        {"\x7F", fffd},
        {"\xFC", fffd},                   // not UTF-8
        {"\xE2\x82", fffd + fffd},       // cut sequence
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, terminal_safe(c.in)) << c.in;
}

TEST(TerminalText, JsonKeepsItsMeaningWithoutRawControls)
{
    BeaconReport r{};
    r.report_kind = REPORT_KIND_INTERVAL;
    std::memcpy(r.name, "\x1b\x9B" "2J\x7F", 5);  // ESC, C1 CSI, DEL
    const std::string json = beacon_report_json(r, WallClock::time_point{}).dump();
    const std::string shown = json_terminal_safe(json);
    EXPECT_NE(std::string::npos, shown.find("\"name\":\"\\u001b\\u009b2J\\u007f\"")) << shown;
    EXPECT_EQ(nlohmann::json::parse(json), nlohmann::json::parse(shown));
    EXPECT_EQ("K\xC3\xBC" "che \xC2\xA0", json_terminal_safe("K\xC3\xBC" "che \xC2\xA0"));  // no-break space stays
}

}  // namespace
