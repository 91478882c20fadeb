// Column texts, row look and the copied text.
#include <gtest/gtest.h>

#include <cstring>

#include "core/table/row_text.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

// The beacon of the battery vector, listed first, heard 17 times.
BeaconRecord vector_record()
{
    // These arguments come back in the expected cells below: 1234 as the serial number 00001234,
    // -5 as the transmit level, 33 as 3.3V and -59 as the signal strength.
    const Report report = battery_report(1234, -5, 33, "BEACON01", -59);
    BeaconRecord r{};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failed decode the caller still gets a record and its test carries on.
    EXPECT_TRUE(decode_beacon_report(report.data(), &r));
    // Number, count and mark are set after the decode, so they hold whatever it wrote to the
    // record.
    r.number = 1;
    r.packet_count = 17;
    r.mark = MARK_FRESH;
    return r;
}

// Three spaces and a tab separate the fields of a copied row.
const std::wstring SEP = L"   \t";

TEST(RowText, ColumnTexts)
{
    BeaconRecord battery = vector_record();

    // Limits on purpose: a serial number longer than the eight digits it is padded to, both ends
    // of a signed byte for the two levels, and a packet count that would turn negative in a signed
    // 32-bit format.
    BeaconRecord interval = battery;
    interval.report_kind = REPORT_KIND_INTERVAL;
    interval.interval = 60;
    interval.battery_voltage = 0.0f;
    interval.number = 12;
    interval.serial_number = 4294967295u;
    interval.tx_level = 127;
    interval.rssi = -128;
    interval.packet_count = 4000000000u;
    interval.mark = MARK_STALE;

    BeaconRecord flat = battery;  // the list shows 0 V as a number
    flat.battery_voltage = 0.0f;
    flat.mark = MARK_FADING;

    struct Case {
        const char* label;
        BeaconRecord record;
        std::array<std::wstring, BEACON_COLUMN_COUNT> cells;
    };
    const Case cases[] = {
        {"battery", battery, {L"1", L"BEACON01", L"00001234", L"----/3.3V", L"-5", L"-59", L"17", L"+"}},
        {"interval", interval,
         {L"12", L"BEACON01", L"4294967295", L"60s/----", L"127", L"-128", L"4000000000", L" "}},
        {"0 V", flat, {L"1", L"BEACON01", L"00001234", L"----/0.0V", L"-5", L"-59", L"17", L"-"}},
    };
    // Checks the whole row and then each cell alone, so the two ways of asking for a text cannot
    // drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(c.cells, beacon_row_cells(c.record)) << c.label;
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
            EXPECT_EQ(c.cells[static_cast<size_t>(column)], beacon_cell_text(c.record, column)) << c.label;
    }
    // A column just outside either end gives an empty text.
    EXPECT_EQ(L"", beacon_cell_text(battery, -1));
    EXPECT_EQ(L"", beacon_cell_text(battery, BEACON_COLUMN_COUNT));
}

TEST(RowText, VoltageHasOneRoundedDecimal)
{
    BeaconRecord r = vector_record();
    // 3.26 must round up to 3.3, where cutting it off would give 3.2; 12.0 must keep its decimal.
    const struct {
        float volts;
        const wchar_t* text;
    } cases[] = {{25.5f, L"----/25.5V"}, {0.1f, L"----/0.1V"}, {3.26f, L"----/3.3V"}, {12.0f, L"----/12.0V"}};
    for (const auto& c : cases) {
        r.battery_voltage = c.volts;
        EXPECT_EQ(c.text, beacon_cell_text(r, COLUMN_INTERVAL_BATTERY));
    }
}

TEST(RowText, NameBytesAreLatin1UpToTheFirstNul)
{
    BeaconRecord r = vector_record();
    // Nine bytes: three of name, a NUL, XYZW and the literal's own NUL. Reading stops at the first
    // NUL, so XYZW must not show up, and byte 0xE9 becomes U+00E9.
    std::memcpy(r.name, "\xE9t\xE9\0XYZW", 9);
    EXPECT_EQ(L"\u00e9t\u00e9", beacon_name_text(r));

    std::memset(r.name, 0xFF, BEACON_NAME_BYTES);  // a beacon without a name
    r.name[BEACON_NAME_BYTES] = 0;
    EXPECT_EQ(L"", beacon_cell_text(r, COLUMN_NAME));
    int rows[] = {0};
    // Found at position 0 means the copied row starts with the number, a separator, an empty name
    // and the next separator. The 0xFF bytes leave no trace, yet the name's field stays.
    EXPECT_EQ(0u, copy_rows_text(&r, 1, rows, 1).find(L"1   \t   \t")) << "copied with an empty name too";

    std::memcpy(r.name, "ABCDEFGH", BEACON_NAME_BYTES);
    r.name[BEACON_NAME_BYTES] = 'X';  // never read past the field
    EXPECT_EQ(L"ABCDEFGHX", beacon_name_text(r));
}

TEST(RowText, ColourByMarkAndWeightByKind)
{
    // An unknown mark, here 'x', gets the same black as a stale one.
    const struct {
        char16_t mark;
        RgbColour colour;
    } colours[] = {{MARK_FRESH, {255, 0, 0}}, {MARK_FADING, {0, 0, 255}}, {MARK_STALE, {0, 0, 0}}, {u'x', {0, 0, 0}}};
    BeaconRecord r = vector_record();
    for (const auto& c : colours) {
        r.mark = c.mark;
        EXPECT_EQ(c.colour, beacon_row_colour(r)) << int(c.mark);
    }

    // Battery reports alone are in normal weight here; a kind of 0 is bold just like an interval
    // report.
    const struct {
        uint8_t kind;
        bool bold;
    } weights[] = {{REPORT_KIND_BATTERY, false}, {REPORT_KIND_INTERVAL, true}, {0, true}};
    for (const auto& w : weights) {
        r.report_kind = w.kind;
        EXPECT_EQ(w.bold, beacon_row_bold(r)) << int(w.kind);
    }
}

TEST(CopyText, RowText)
{
    const BeaconRecord battery = vector_record();
    BeaconRecord low = battery;
    // The copied text says "Low!" for 0 V, unlike the list, which shows 0.0V.
    low.battery_voltage = 0.0f;
    BeaconRecord interval = battery;
    interval.report_kind = REPORT_KIND_INTERVAL;
    interval.interval = 60;
    interval.battery_voltage = 0.0f;
    BeaconRecord many = battery;
    // Ten digits overrun the nine places the count is padded to. The number is then written in
    // full, not cut.
    many.packet_count = 1234567890;
    many.mark = MARK_STALE;

    const struct {
        const char* label;
        BeaconRecord record;
        int row;
        std::wstring text;
    } cases[] = {
        {"vector", battery, 0,
         L"1" + SEP + L"BEACON01" + SEP + L"00001234" + SEP + L"----/3.3V" + SEP + L"-5" + SEP + L"-59" + SEP + SEP +
             L"17       " + SEP + L"+"},
        {"0 V", low, 0,
         L"1" + SEP + L"BEACON01" + SEP + L"00001234" + SEP + L"----/Low!" + SEP + L"-5" + SEP + L"-59" + SEP + SEP +
             L"17       " + SEP + L"+"},
        // The row counts from 1, whatever the arrival number.
        {"interval", interval, 4,
         L"5" + SEP + L"BEACON01" + SEP + L"00001234" + SEP + L"60s/----" + SEP + L"-5" + SEP + L"-59" + SEP + SEP +
             L"17       " + SEP + L"+"},
        {"wide count", many, 0,
         L"1" + SEP + L"BEACON01" + SEP + L"00001234" + SEP + L"----/3.3V" + SEP + L"-5" + SEP + L"-59" + SEP + SEP +
             L"1234567890" + SEP + L" "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, beacon_row_text(c.record, c.row)) << c.label;
}

// Every copied beacon stays one line of nine fields, whatever bytes its name
// holds; the list keeps showing the name as it is.
TEST(CopyText, ControlCharactersOfANameBecomeReplacementCharacters)
{
    const struct {
        const char* label;
        const char* name;  // at most 8 bytes
        // Each control character becomes exactly one U+FFFD, so CR LF gives two. 0x9F is the last
        // C1 control and is replaced; 0xA0 comes right after it and stays. "K\xFC" ends its
        // literal early because the c of "che" would otherwise be read as another hex digit.
        std::wstring copied;
    } cases[] = {
        {"line end", "X\r\nFAKE", L"X\uFFFD\uFFFDFAKE"},
        {"tab", "A\tB", L"A\uFFFDB"},
        {"escape and DEL", "\x1B[2J\x7F", L"\uFFFD[2J\uFFFD"},
        {"C1 controls", "\x85\x9F\xA0", L"\uFFFD\uFFFD\u00A0"},
        {"Latin-1 letters stay", "K\xFC" "che", L"K\u00FCche"},
    };
    for (const auto& c : cases) {
        BeaconRecord r = vector_record();
        // Clears the old name first. Otherwise "A\tB" would be followed by CON01, the rest of
        // BEACON01, since the copy below brings no NUL of its own.
        std::memset(r.name, 0, sizeof r.name);
        std::memcpy(r.name, c.name, std::strlen(c.name));
        const std::wstring text = beacon_row_text(r, 0);
        EXPECT_EQ(L"1" + SEP + c.copied + SEP + L"00001234" + SEP + L"----/3.3V" + SEP + L"-5" + SEP + L"-59" + SEP +
                      SEP + L"17       " + SEP + L"+",
                  text)
            << c.label;
        // Copied rows are joined by CR LF, so a line end inside a name would split one beacon over
        // two lines.
        EXPECT_EQ(std::wstring::npos, text.find_first_of(L"\r\n")) << c.label;
        // The list shows the bytes unchanged.
        std::wstring shown;
        // Goes through unsigned char because a signed char would turn 0xFC into a negative value,
        // not U+00FC.
        for (const char* p = c.name; *p; ++p)
            shown.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
        EXPECT_EQ(shown, beacon_cell_text(r, COLUMN_NAME)) << c.label;
    }
}

TEST(CopyText, SelectedRowsJoinedWithoutTrailingLineEnd)
{
    BeaconRecord records[MAX_BEACONS]{};
    for (uint32_t i = 0; i < 4; ++i) {
        records[i] = vector_record();
        // Different serial numbers make each line unique, so a wrong or swapped row is noticed.
        records[i].serial_number = 100 + i;
        records[i].number = i + 1;
    }
    const uint32_t count = 4;
    const auto line = [&](int row) { return beacon_row_text(records[row], row); };

    const int three[] = {0, 2, 3};
    EXPECT_EQ(line(0) + L"\r\n" + line(2) + L"\r\n" + line(3), copy_rows_text(records, count, three, 3));
    const int one[] = {2};
    EXPECT_EQ(line(2), copy_rows_text(records, count, one, 1));
    // With no rows selected the null pointer is accepted and the text is empty.
    EXPECT_EQ(L"", copy_rows_text(records, count, nullptr, 0));
    // Valid rows are 0 to 3 here. The others are skipped without leaving an empty line or a stray
    // line end behind.
    const int outside[] = {-1, 1, 4, 29};
    EXPECT_EQ(line(1), copy_rows_text(records, count, outside, 4));
}

}  // namespace

// ---- Readable colours ------------------------------------------------------

#include "core/table/contrast.h"

namespace {

// Every meaning's colour, chosen for light, dark and middling backgrounds,
// reaches 4.5:1 and keeps its hue where the background allows it.
TEST(ReadableColours, EveryMeaningReachesTheRatioOnLightAndDarkBackgrounds)
{
    struct Case {
        const char* what;
        RgbColour background;
    };
    const Case cases[] = {
        {"white (light theme)", {255, 255, 255}},
        {"Adwaita dark list", {0x2D, 0x2D, 0x2D}},
        {"black", {0, 0, 0}},
        {"light grey", {0xF6, 0xF5, 0xF4}},
        {"dark blue", {0x10, 0x18, 0x40}},
    };
    EXPECT_NEAR(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 0.01);
    // Red on white is (1 + 0.05) / (0.2126 + 0.05), about 4.0 and so short of 4.5. This and the
    // next figure show why the row colours need adjusting to the background.
    EXPECT_NEAR(contrast_ratio({255, 0, 0}, {255, 255, 255}), 4.0, 0.01) << "the plain red of old";
    EXPECT_NEAR(contrast_ratio({0, 0, 0}, {0x2D, 0x2D, 0x2D}), 1.52, 0.01) << "the plain black of old";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RgbColour fresh = readable_on(ROW_FRESH_COLOUR, c.background);
        const RgbColour fading = readable_on(ROW_FADING_COLOUR, c.background);
        const RgbColour settled = readable_on(ROW_STALE_COLOUR, c.background);
        for (const RgbColour colour : {fresh, fading, settled})
            EXPECT_GE(contrast_ratio(colour, c.background), READABLE_CONTRAST);
        // The hue may shift in brightness, but red, and below it blue, must lead both other
        // channels by more than 60. The settled colour has no such check: starting from black, it
        // has no hue to keep.
        EXPECT_GT(fresh.red, fresh.green + 60);
        EXPECT_GT(fresh.red, fresh.blue + 60);
        EXPECT_GT(fading.blue, fading.red + 60);
        EXPECT_GT(fading.blue, fading.green + 60);
    }
    // A colour that reads well already is kept as it is.
    EXPECT_TRUE(readable_on(ROW_FADING_COLOUR, {255, 255, 255}) == ROW_FADING_COLOUR);
}

}  // namespace
