// The beacon name codec: what every front end shows for a name's bytes, and
// what it sends for a name a user gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/beacon_name.h"
#include "core/text/safe_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The name field as a report fills it: 8 bytes and a NUL, padded with NUL.
struct NameField {
    uint8_t bytes[BEACON_NAME_BYTES + 1] = {};
    // Copies at most nine bytes, and a shorter list leaves the zeros behind it. {'A', 'B', 0, 'C'}
    // keeps its 'C' at index 3, which is how the first case proves that reading stops at the NUL
    // rather than skipping it.
    explicit NameField(const Bytes& given) { std::copy_n(given.begin(), std::min(given.size(), sizeof bytes), bytes); }
};

// Round brackets make this eight copies of the marker byte; braces would make a list of two bytes,
// the count and the marker.
const Bytes NO_NAME(BEACON_NAME_BYTES, BEACON_NO_NAME_BYTE);

TEST(BeaconName, ReadAlikeByEveryFrontEnd)
{
    const struct {
        const char* what;
        Bytes bytes;
        std::string utf8;
        bool has_name;
    } cases[] = {
        {"short name ends at its NUL", {'A', 'B', 0, 'C'}, "AB", true},
        {"eight characters, no NUL", {'K', 'I', 'T', 'C', 'H', 'E', 'N', '1'}, "KITCHEN1", true},
        {"ISO 8859-1 bytes", {0xC4, 0xE9, 0xB5}, "\u00C4\u00E9\u00B5", true},
        {"no name: eight 0xFF show as an empty name", NO_NAME, "", false},
        {"seven 0xFF and a letter are a name", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'A'},
         "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FFA", true},
        {"seven 0xFF and a NUL are a name", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0},
         "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF", true},
        {"empty bytes", {}, "", false},
    };
    for (const auto& c : cases) {
        const NameField field(c.bytes);
        EXPECT_EQ(c.utf8, beacon_name_utf8(field.bytes)) << c.what;
        EXPECT_EQ(c.has_name, beacon_has_name(field.bytes)) << c.what;
    }
}

TEST(BeaconName, NoNameMarkerIsReadOnlyFromTheEightNameBytes)
{
    NameField field(NO_NAME);
    // The marker fills bytes 0 to 7 and this overwrites the zero at index 8. A reader that took in
    // nine bytes would find one that is not 0xFF and show eight ÿ and an X.
    field.bytes[BEACON_NAME_BYTES] = 'X';  // the record's ninth byte
    EXPECT_TRUE(beacon_is_unnamed(field.bytes));
    EXPECT_EQ("", beacon_name_latin1(field.bytes, sizeof field.bytes));
}

TEST(BeaconName, UserNameCheckedBeforeAnythingIsSent)
{
    const struct {
        const char* what;
        std::string given;
        Bytes sent;            // when accepted
        const char* refusal;   // part of the message when refused
    } cases[] = {
        {"plain", "Door", {'D', 'o', 'o', 'r', 0, 0, 0, 0}, nullptr},
        {"Latin-1 from UTF-8", "K\u00FCche", {'K', 0xFC, 'c', 'h', 'e', 0, 0, 0}, nullptr},
        {"eight characters", "KITCHEN1", {'K', 'I', 'T', 'C', 'H', 'E', 'N', '1'}, nullptr},
        {"nine characters", "KITCHEN12", {}, "has 9 characters; at most 8 are allowed"},
        {"outside ISO 8859-1", "A\u03A9", {}, "outside ISO 8859-1"},
        {"not UTF-8", "A\xC3", {}, "not valid UTF-8"},
        {"tab", "A\tB", {}, "control character (U+0009) as character 2"},
        {"C1 control", "A\u0085", {}, "control character (U+0085)"},
        {"the no-name bytes would wipe the name", "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF", {},
         "without a name"},
    };
    for (const auto& c : cases) {
        BeaconNameBytes sent{};
        // A pattern that none of the accepted names starts with, so an untouched output can be
        // told from one that was filled in.
        sent.fill(0xAA);
        const auto error = check_beacon_name(c.given, &sent);
        if (c.refusal) {
            ASSERT_TRUE(error) << c.what;
            EXPECT_EQ(0u, error->find("name: ")) << c.what;
            EXPECT_NE(std::string::npos, error->find(c.refusal)) << c.what << ": " << *error;
            EXPECT_EQ(0xAA, sent[0]) << c.what << ": nothing filled in";
        } else {
            ASSERT_FALSE(error) << c.what << ": " << *error;
            // Compares all eight bytes, so the NUL padding after a short name is checked too:
            // "Door" must overwrite the last four 0xAA with zeros.
            EXPECT_EQ(c.sent, Bytes(sent.begin(), sent.end())) << c.what;
        }
    }
}

TEST(BeaconName, RefusalNeverEchoesControlsToATerminal)
{
    BeaconNameBytes sent{};
    const auto error = check_beacon_name("\x1b[2J\u009b", &sent);
    ASSERT_TRUE(error);
    for (const char c : *error)
        EXPECT_FALSE(c == '\x1b' || c == '\n') << *error;
    // A C1 control takes two bytes in UTF-8, and 0x9B alone may be a rightful part of another
    // character, so the pair is what is searched for.
    EXPECT_EQ(std::string::npos, error->find("\xC2\x9B")) << "C1 CSI left in: " << *error;
}

TEST(BeaconName, EveryPrintableCharacterGoesOutAndComesBackTheSame)
{
    // Takes one character at a time, so 0xFF passes as a name of its own; eight of them together
    // would be the no-name marker and be refused.
    for (uint32_t code = 0x20; code <= 0xFF; ++code) {
        if (is_beacon_name_control(code))
            continue;
        std::string given;
        // Encodes the code as UTF-8 by hand; two bytes reach past 0xFF. For 0xFC the first is 0xC0
        // | 3 = 0xC3 and the second 0x80 | 0x3C = 0xBC, which is ü.
        given += code < 0x80 ? std::string(1, static_cast<char>(code))
                             : std::string{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        BeaconNameBytes sent{};
        ASSERT_FALSE(check_beacon_name(given, &sent)) << code;
        EXPECT_EQ(given, beacon_name_utf8(sent.data())) << code;
    }
}

TEST(BeaconName, BoxKeepsWhatANameCanHoldAndEmptyMeansNoName)
{
    const struct {
        const char* what;
        std::string box;
        Bytes sent;
    } cases[] = {
        {"plain", "AB", {'A', 'B', 0, 0, 0, 0, 0, 0}},
        {"empty box: no name", "", NO_NAME},
        {"only what a name cannot hold: no name", "\t\u03A9", NO_NAME},
        {"outside ISO 8859-1 left out", "A\u03A9B", {'A', 'B', 0, 0, 0, 0, 0, 0}},
        {"controls left out", "A\tB\u0085C\x7F", {'A', 'B', 'C', 0, 0, 0, 0, 0}},
        {"stray bytes left out", "A\xC3\xFF" "B", {'A', 'B', 0, 0, 0, 0, 0, 0}},
        {"cut to eight", "ABCDEFGHIJ", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        {"cut counts characters, not bytes", "\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4",
         Bytes(BEACON_NAME_BYTES, 0xC4)},
    };
    for (const auto& c : cases) {
        // Has no refusal to give, unlike check_beacon_name: what a name cannot hold is dropped and
        // the rest closes up, so A, tab, B, U+0085, C and DEL come out as ABC. In the stray bytes
        // case 0xC3 opens a two-byte character that 0xFF cannot finish, and both go.
        const BeaconNameBytes sent = beacon_name_from_box(c.box);
        EXPECT_EQ(c.sent, Bytes(sent.begin(), sent.end())) << c.what;
    }
}

// A heard name made safe: one U+FFFD for each control, whatever else it
// holds stays; only such names count as having controls.
TEST(BeaconName, HeardNameMadeSafeKeepsEverythingButItsControls)
{
    // U+FFFD in UTF-8. Literals below are split after a hex escape where the next letter is itself
    // a hex digit, as in "\xBC" "che"; unsplit, the escape would swallow the c.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        Bytes bytes;
        std::string safe;
        bool has_control;
    } cases[] = {
        {"plain", {'K', 0xFC, 'c', 'h', 'e'}, "K\xC3\xBC" "che", false},
        {"no name", NO_NAME, "", false},
        {"empty", {}, "", false},
        {"title sequence", {0x1B, ']', '0', ';', 'P', 'W', 'N', 0x07}, R + "]0;PWN" + R, true},
        {"one-byte CSI", {0x9B, '2', 'J'}, R + "2J", true},
        {"DEL and the last C1", {'A', 0x7F, 0x9F, 'B'}, "A" + R + R + "B", true},
        {"NBSP and y-umlaut are characters", {0xA0, 0xFF}, "\xC2\xA0\xC3\xBF", false},
        {"line end", {'A', '\n', 'B'}, "A" + R + "B", true},
    };
    for (const auto& c : cases) {
        const NameField field(c.bytes);
        EXPECT_EQ(c.safe, beacon_name_safe(field.bytes)) << c.what;
        EXPECT_EQ(c.has_control, beacon_name_has_control(field.bytes)) << c.what;
    }
}

// The name as shown, typed back: U+FFFD is named, never sent.
TEST(BeaconName, ShownReplacementCharacterIsRefusedWithItsMeaning)
{
    BeaconNameBytes sent{};
    // The same text that beacon_name_safe makes of a heard ESC followed by ]0;PWN, as a user would
    // copy it from the screen.
    const auto error = check_beacon_name("\xEF\xBF\xBD]0;PWN", &sent);
    ASSERT_TRUE(error);
    EXPECT_NE(std::string::npos, error->find("U+FFFD")) << *error;
    EXPECT_NE(std::string::npos, error->find("control character the beacon sent")) << *error;
}

// JSON as a terminal may see it: DEL and C1 escaped, every other character
// (multi-byte ones above all) left whole.
TEST(SafeText, JsonEscapesDelAndC1AndNothingElse)
{
    const struct {
        std::string json;
        std::string expected;
    } cases[] = {
        {"{\"name\":\"\x7F\"}", "{\"name\":\"\\u007f\"}"},
        {"\"\xC2\x9B" "2J\"", "\"\\u009b2J\""},
        {"\"\xC2\x80\xC2\x9F\"", "\"\\u0080\\u009f\""},
        {"\"\xE2\x82\xAC \xE2\x80\x9C\"", "\"\xE2\x82\xAC \xE2\x80\x9C\""},  // euro, quote: 0x82, 0x80 inside
        {"\"K\xC3\xBC" "che \xC2\xA0\"", "\"K\xC3\xBC" "che \xC2\xA0\""},
        {"\"\\u001b\"", "\"\\u001b\""},
        {"\"\xC2\"", "\"\xC2\""},
    };
    // Works on the finished JSON text, where a C1 control is the pair 0xC2 and 0x80 to 0x9F. The
    // euro sign is E2 82 AC, so replacing single bytes in that range would tear it apart, and a
    // 0xC2 followed by the closing quote is no pair and stays.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, json_terminal_safe(c.json)) << c.json;
}

}  // namespace
