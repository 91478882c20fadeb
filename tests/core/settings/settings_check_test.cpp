// What a user may ask a beacon to be set to: each field's check and its
// message, the settings filled in from the latest report, and the one
// reading of a setting's text that every front end goes by (the table in
// setting_texts.json, which the dialog's, the tool's and the publisher's
// tests run through their own entry points too).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/settings/settings_check.h"
#include "core/text/safe_text.h"
#include "tests/core/sample_report.h"

namespace {

nlohmann::json SettingTexts()
{
    std::ifstream file(MORV_SETTING_TEXTS);
    // With exceptions off, a missing or broken file gives a discarded value instead of a throw;
    // the caller tells by is_object.
    return nlohmann::json::parse(file, nullptr, false);
}

TEST(SettingsCheck, EveryFieldNamesItsRange)
{
    // A request's values are serial, name, TX and interval, in this order. For the last three a
    // nullopt and an empty text both leave the beacon's own value, but an empty serial is refused.
    const struct {
        SettingsRequest request;
        const char* message_part;  // empty: the request is good
    } cases[] = {
        {{"100101", "Kitchen1", "-30", "4"}, ""},
        {{"100101", "Küche", "5", "99"}, ""},
        {{"100101", std::nullopt, std::nullopt, std::nullopt}, ""},
        {{"100101", "", "", ""}, ""},  // empty cells keep the beacon's own
        {{"4294967295", std::nullopt, "0", std::nullopt}, ""},
        {{"4294967296", std::nullopt, "0", std::nullopt}, "serial: \"4294967296\" is not a serial number; allowed: a decimal number 0-4294967295"},
        {{"-1", std::nullopt, "0", std::nullopt}, "serial:"},
        {{"", std::nullopt, "0", std::nullopt}, "serial:"},
        {{"100101", "Kitchen12", std::nullopt, std::nullopt}, "name: \"Kitchen12\" has 9 characters; at most 8 are allowed"},
        {{"100101", "K\xC3\xBC" "chenTür", std::nullopt, std::nullopt}, "name:"},
        {{"100101", "\xE2\x82\xAC", std::nullopt, std::nullopt}, "outside ISO 8859-1"},
        {{"100101", "\xC3", std::nullopt, std::nullopt}, "not valid UTF-8"},  // cut UTF-8
        {{"100101", "\x1b[2J", std::nullopt, std::nullopt}, "control character (U+001B) as character 1"},
        {{"100101", "A\tB", std::nullopt, std::nullopt}, "control character (U+0009)"},
        {{"100101", "A\xC2\x9B" "B", std::nullopt, std::nullopt}, "control character (U+009B)"},  // C1 CSI
        {{"100101", "\x7F", std::nullopt, std::nullopt}, "control character (U+007F)"},
        {{"100101", std::nullopt, "3", std::nullopt}, "tx: \"3\" is not a TX level of the beacons; allowed: 5, 0, -10, -20, -30 (dBm)"},
        {{"100101", std::nullopt, "0x5", std::nullopt}, "tx:"},
        {{"100101", std::nullopt, std::nullopt, "3"}, "interval: \"3\" is outside 4-99 (whole seconds)"},
        {{"100101", std::nullopt, std::nullopt, "100"}, "interval:"},
        {{"100101", std::nullopt, std::nullopt, " 10"}, ""},  // blanks around a number are not part of it
        {{"100101", std::nullopt, std::nullopt, "1 0"}, "interval:"},
    };
    for (const auto& c : cases) {
        CheckedSettings checked;
        const auto error = check_settings(c.request, &checked);
        if (*c.message_part == 0) {
            EXPECT_FALSE(error) << c.request.serial << ": " << *error;
        } else {
            ASSERT_TRUE(error) << c.message_part;
            EXPECT_NE(std::string::npos, error->find(c.message_part)) << *error;
        }
    }
}

TEST(SettingsCheck, FillsWhatWasNotGivenFromTheLatestReport)
{
    CheckedSettings checked;
    // Gives just the serial and the TX level, so the name and interval below have to come from the
    // report.
    ASSERT_FALSE(check_settings({"4000000000", std::nullopt, "5", std::nullopt}, &checked));
    const BeaconReport latest = sample_report(REPORT_KIND_INTERVAL);
    const BeaconSettings settings = fill_settings(checked, latest);
    EXPECT_EQ(4000000000u, settings.serial_number);
    // Compares the raw eight bytes: the ü must still be 0xFC and the padding still NUL.
    EXPECT_EQ(0, std::memcmp(settings.name, latest.name, BEACON_NAME_BYTES));
    EXPECT_EQ(99, settings.interval);
    EXPECT_EQ(5, settings.tx_level);
    // The beacon still reports -10 dBm where 5 was asked for; once its report says 5, with name
    // and interval as before, the settings count as shown.
    EXPECT_FALSE(report_shows_settings(latest, settings));
    BeaconReport after = latest;
    after.tx_level = 5;
    EXPECT_TRUE(report_shows_settings(after, settings));

    EXPECT_TRUE(check_configurable(sample_report(REPORT_KIND_BATTERY)));
    EXPECT_FALSE(check_configurable(sample_report(REPORT_KIND_INTERVAL)));
}

// A heard name with control characters is never sent back: keeping the name
// is refused (with the front end's way to give one), giving one is not.
TEST(SettingsCheck, HeardNameWithControlsIsNeverKept)
{
    const struct {
        const char* what;
        const char* heard;  // 8 bytes at most
        // An empty text counts as keeping the name, so with a heard ESC it is refused just like
        // nullopt.
        std::optional<std::string> given;
        bool refused;
    } cases[] = {
        {"plain name kept", "BEACON01", std::nullopt, false},
        {"title sequence kept", "\x1b]0;PWN\x07", std::nullopt, true},
        {"one-byte CSI kept", "\x9b" "2J", std::nullopt, true},
        {"DEL kept", "A\x7f", std::nullopt, true},
        {"empty name cell keeps", "\x1b[2J", std::string(), true},
        {"new name given", "\x1b]0;PWN\x07", std::string("SAFE"), false},
    };
    for (const auto& c : cases) {
        BeaconReport latest = sample_report(REPORT_KIND_INTERVAL);
        // The sample's name is longer than some of the heard ones; without the clearing, A and DEL
        // would be followed by the che of Küche.
        std::memset(latest.name, 0, sizeof latest.name);
        std::memcpy(latest.name, c.heard, std::strlen(c.heard));
        CheckedSettings checked;
        // Passes even for the rows refused below: a request that keeps the name holds nothing
        // wrong in itself, and the controls come to light when it is held against the latest
        // report.
        ASSERT_FALSE(check_settings({"4000000000", c.given, "0", std::nullopt}, &checked)) << c.what;
        // The last argument is the front end's own advice, which the message has to carry along
        // with the serial number.
        const auto refusal = check_heard_name_kept(checked, latest, "give --name");
        EXPECT_EQ(c.refused, refusal.has_value()) << c.what;
        if (!refusal)
            continue;
        EXPECT_NE(std::string::npos, refusal->find("give --name")) << *refusal;
        EXPECT_NE(std::string::npos, refusal->find("4000000000")) << *refusal;
        // terminal_safe changes nothing in a text without controls, so equality shows that the
        // message quotes none of the heard ones.
        EXPECT_EQ(terminal_safe(*refusal), *refusal) << c.what;
    }
}

TEST(SettingsCheck, MessagesNeverCarryControlCharacters)
{
    CheckedSettings checked;
    // Puts controls into each field in turn: serial, name, TX, interval. The CR before 9 is
    // refused although a space before 10 is taken, so it does not count as a blank around the
    // number.
    for (const SettingsRequest& request :
         {SettingsRequest{"1\x1b[2J", std::nullopt, "0", std::nullopt},
          SettingsRequest{"100101", "\x1b]0;pwned\x07", std::nullopt, std::nullopt},
          SettingsRequest{"100101", std::nullopt, "\x1b[H", std::nullopt},
          SettingsRequest{"100101", std::nullopt, std::nullopt, "\r9"}}) {
        const auto error = check_settings(request, &checked);
        ASSERT_TRUE(error);
        // The cast matters where char is signed: the bytes of U+FFFD, EF BF BD, would be negative
        // and so count as below 0x20.
        for (const char c : *error)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << *error;
        // The message marks the control's place with the replacement character instead of dropping
        // it.
        EXPECT_NE(std::string::npos, error->find("\xEF\xBF\xBD")) << *error;  // U+FFFD
    }
}

// Every text of the table gets its verdict from the reading and from the
// whole request check alike: a refused text is a message naming the field,
// a blank one keeps the beacon's own.
TEST(SettingText, OneVerdictPerText)
{
    const nlohmann::json table = SettingTexts();
    // Also catches a file that was not found or not parsed, before table[field] is used.
    ASSERT_TRUE(table.is_object()) << MORV_SETTING_TEXTS;
    for (const char* field : {"interval", "tx"}) {
        // An empty list would run no row and pass unnoticed.
        ASSERT_FALSE(table[field].empty()) << field;
        for (const auto& row : table[field]) {
            const std::string text = row["text"];
            const std::string verdict = row["verdict"];
            SCOPED_TRACE(std::string(field) + " \"" + text + "\"");
            int value = 0;
            SettingText read;
            if (std::string(field) == "interval") {
                const auto reading = read_interval_text(text);
                read = reading.verdict;
                value = reading.value;
            } else {
                const auto reading = read_tx_text(text);
                read = reading.verdict;
                value = reading.value;
            }
            // Just the field under test is given, in one of the two members the conditional picks,
            // so an error can come from no other setting.
            SettingsRequest request{"100101", std::nullopt, std::nullopt, std::nullopt};
            (std::string(field) == "interval" ? request.interval : request.tx) = text;
            CheckedSettings checked;
            const auto error = check_settings(request, &checked);
            // Brings both fields to one type for the conditional and keeps a missing value
            // missing, which the blank rows rely on.
            const auto checked_value = std::string(field) == "interval" ? std::optional<int>(checked.interval_s)
                                                                       : std::optional<int>(checked.tx_dbm);
            if (verdict == "taken") {
                EXPECT_EQ(read, SettingText::TAKEN);
                EXPECT_EQ(value, row["value"].get<int>());
                ASSERT_FALSE(error) << *error;
                EXPECT_EQ(checked_value, row["value"].get<int>());
            } else if (verdict == "not given") {
                EXPECT_EQ(read, SettingText::NOT_GIVEN);
                ASSERT_FALSE(error) << *error;
                EXPECT_FALSE(checked_value) << "a blank text keeps the beacon's own";
            } else {
                // A verdict misspelt in the table fails here instead of passing as a refusal.
                ASSERT_EQ(verdict, "refused");
                EXPECT_TRUE(read == SettingText::NO_NUMBER || read == SettingText::OUT_OF_RANGE);
                ASSERT_TRUE(error);
                // rfind from position 0 can match at the start alone, so the message must open
                // with the field's name.
                EXPECT_EQ(error->rfind(std::string(field) + ": ", 0), 0u) << *error;
            }
        }
    }
}

// The two ways a text is refused, told apart for the dialog's own words.
TEST(SettingText, NoNumberAndOutOfRangeAreToldApart)
{
    const struct {
        const char* text;
        SettingText interval;
        SettingText tx;
    } cases[] = {
        {"4.5", SettingText::NO_NUMBER, SettingText::NO_NUMBER},
        {"+5", SettingText::NO_NUMBER, SettingText::NO_NUMBER},
        {"-", SettingText::NO_NUMBER, SettingText::NO_NUMBER},
        {"--5", SettingText::NO_NUMBER, SettingText::NO_NUMBER},
        {"5-", SettingText::NO_NUMBER, SettingText::NO_NUMBER},
        {"-5", SettingText::OUT_OF_RANGE, SettingText::OUT_OF_RANGE},
        {"5", SettingText::TAKEN, SettingText::TAKEN},
        {"-30", SettingText::OUT_OF_RANGE, SettingText::TAKEN},
        {"30", SettingText::TAKEN, SettingText::OUT_OF_RANGE},
        {"99999999999999999999999", SettingText::OUT_OF_RANGE, SettingText::OUT_OF_RANGE},
        {"4294967301", SettingText::OUT_OF_RANGE, SettingText::OUT_OF_RANGE},  // 5 after a 32-bit wrap
        {"65546", SettingText::OUT_OF_RANGE, SettingText::OUT_OF_RANGE},       // 10 after a 16-bit wrap
        {"261", SettingText::OUT_OF_RANGE, SettingText::OUT_OF_RANGE},          // 5 after an 8-bit wrap
    };
    // Form and range are separate answers: -5 is a proper number and so out of range for both,
    // while +5, 4.5 and 5- are no numbers. 30 and -30 show the two ranges apart. The long numbers
    // must not wrap: 4294967301 is 2^32 + 5, and cut to 32 bits it would be taken as 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_interval_text(c.text).verdict, c.interval);
        EXPECT_EQ(read_tx_text(c.text).verdict, c.tx);
    }
}

}  // namespace
