// Decoding the two beacon report kinds.
#include <gtest/gtest.h>

#include "core/table/beacon_record.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

// A field the report kind does not carry is passed as 0: the interval for a battery report, the
// voltage for an interval report.
BeaconRecord expected_record(uint32_t serial, uint16_t interval, int8_t tx, const char* name, int8_t rssi,
                             uint8_t kind, float volts)
{
    BeaconRecord r{};
    r.serial_number = serial;
    r.interval = interval;
    r.tx_level = tx;
    put_name(r.name, name);
    r.rssi = rssi;
    r.report_kind = kind;
    r.battery_voltage = volts;
    return r;
}

struct DecodeCase {
    const char* label;
    Report bytes;
    BeaconRecord expected;
};

// In the first case D2 04 00 00 is 0x04D2 = 1234, FB is -5, and 0x21 = 33 tenths of a volt gives
// 3.3. The interval kind has two interval bytes where the battery kind has one for the voltage, so
// its name and signal strength sit one byte later.
const DecodeCase decode_cases[] = {
    {"battery vector",
     {0x00, 0x03, 0xD2, 0x04, 0x00, 0x00, 0xFB, 0x21, 0x42, 0x45, 0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5, 0x00},
     expected_record(1234, 0, -5, "BEACON01", -59, REPORT_KIND_BATTERY, 3.3f)},
    {"interval vector",
     {0x00, 0x04, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x42, 0x45, 0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5},
     expected_record(1234, 60, 0, "BEACON01", -59, REPORT_KIND_INTERVAL, 0.0f)},
    // Every byte of the multi-byte fields counts, least significant first;
    // bytes the kind does not use are ignored.
    {"battery, wide values",
     {0xEE, 0x03, 0x78, 0x56, 0x34, 0x12, 0x7F, 0xFF, 0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE, 0x80, 0xEE},
     expected_record(0x12345678, 0, 127, "AB", -128, REPORT_KIND_BATTERY, 25.5f)},
    {"interval, wide values",
     {0xEE, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x34, 0x12, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE, 0x7F},
     expected_record(0xFFFFFFFF, 0x1234, -128, "Z", 127, REPORT_KIND_INTERVAL, 0.0f)},
};

TEST(DecodeBeaconReport, DecodesBothKindsByTheirByteTables)
{
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.label);
        BeaconReport out;
        // This also catches a decoder that skips the field its kind lacks: the fill would stay
        // there where 0 is expected.
        std::memset(&out, 0xA5, sizeof out);  // every field must be written
        ASSERT_TRUE(decode_beacon_report(c.bytes.data(), &out));
        // The table's own fields are not the report's: compare the report's.
        BeaconRecord decoded{};
        // Assigns only the base part, so the table's fields keep the zeros that expected_record
        // gives them too.
        static_cast<BeaconReport&>(decoded) = out;
        EXPECT_EQ(describe(c.expected), describe(decoded));
    }
}

TEST(DecodeBeaconReport, EightByteNameStaysWholeAndEndsWithNul)
{
    Report interval = interval_report(7, 0, 10, "ABCDEFGH", -60);
    // An interval report's name takes bytes 9 to 16, so a decoder copying nine bytes would put
    // this X where the NUL belongs.
    interval[17] = 'X';  // the byte after the name is not part of it
    // The battery case uses eight 0xFF, which must come through as raw bytes: the decoder does not
    // turn the no-name marker into an empty name.
    const struct {
        Report report;
        size_t name_offset;
    } cases[] = {{battery_report(7, 0, 30, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -60), 8}, {interval, 9}};

    for (const auto& c : cases) {
        BeaconReport out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_TRUE(decode_beacon_report(c.report.data(), &out));
        EXPECT_EQ(0, std::memcmp(out.name, c.report.data() + c.name_offset, BEACON_NAME_BYTES));
        // The fill left 0xA5 here, so a zero proves that the decoder wrote the NUL itself.
        EXPECT_EQ(0, out.name[BEACON_NAME_BYTES]);
    }
}

TEST(DecodeBeaconReport, OtherKindsChangeNothing)
{
    // 2 and 5 lie directly beside the two kinds that decode, 3 and 4.
    for (const uint8_t kind : {0, 1, 2, 5, 134, 255}) {
        Report report = battery_report(1234, -5, 33, "BEACON01", -59);
        // The rest stays a valid battery report, so the kind byte alone can be the reason for the
        // refusal.
        report[1] = kind;
        BeaconReport out;
        std::memset(&out, 0x5A, sizeof out);
        BeaconReport before;
        // Copied as raw bytes because the comparison below covers padding too, which a plain
        // assignment need not carry over.
        std::memcpy(&before, &out, sizeof out);
        EXPECT_FALSE(decode_beacon_report(report.data(), &out)) << int(kind);
        EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out)) << int(kind);
    }
}

}  // namespace
