// Sort keys and directions, the order of the sort, and column clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "core/table/beacon_sort.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

class SortTest : public ::testing::Test {
protected:
    void SetUp() override { reset_sort_state(); }
    void TearDown() override { reset_sort_state(); }
};

int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Two records that differ in one key; `low` holds the smaller key.
struct KeyCase {
    const char* label;
    uint8_t column;
    void (*low)(BeaconRecord&);
    void (*high)(BeaconRecord&);
    bool ascending;  // direction of the first click
};

const KeyCase key_cases[] = {
    {"number", COLUMN_NUMBER, [](BeaconRecord& r) { r.number = 2; }, [](BeaconRecord& r) { r.number = 10; }, true},
    {"name", COLUMN_NAME, [](BeaconRecord& r) { put_name(r.name, "ALPHA"); },
     [](BeaconRecord& r) { put_name(r.name, "BETA"); }, true},
    {"name prefix first", COLUMN_NAME, [](BeaconRecord& r) { put_name(r.name, "BEA"); },
     [](BeaconRecord& r) { put_name(r.name, "BEACON"); }, true},
    {"name bytes unsigned", COLUMN_NAME, [](BeaconRecord& r) { put_name(r.name, "AZ"); },
     [](BeaconRecord& r) { put_name(r.name, "A\xE9"); }, true},
    {"serial unsigned", COLUMN_SERIAL, [](BeaconRecord& r) { r.serial_number = 5; },
     [](BeaconRecord& r) { r.serial_number = 0x90000000u; }, true},
    {"voltage", COLUMN_INTERVAL_BATTERY, [](BeaconRecord& r) { r.battery_voltage = 3.2f; },
     [](BeaconRecord& r) { r.battery_voltage = 3.3f; }, true},
    {"voltage, interval beacon first", COLUMN_INTERVAL_BATTERY,
     [](BeaconRecord& r) { r.interval = 99; r.battery_voltage = 0.0f; },
     [](BeaconRecord& r) { r.interval = 4; r.battery_voltage = 0.1f; }, true},
    {"tx signed", COLUMN_TX_LEVEL, [](BeaconRecord& r) { r.tx_level = -5; }, [](BeaconRecord& r) { r.tx_level = 3; },
     false},
    {"rssi signed", COLUMN_RSSI, [](BeaconRecord& r) { r.rssi = -80; }, [](BeaconRecord& r) { r.rssi = -40; }, false},
    {"packet count unsigned", COLUMN_PACKET_COUNT, [](BeaconRecord& r) { r.packet_count = 1; },
     [](BeaconRecord& r) { r.packet_count = 0x80000000u; }, false},
};

TEST_F(SortTest, EachColumnComparesItsKeyInItsDirection)
{
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.label);
        BeaconRecord low = make_record(1, 1, "SAME");
        BeaconRecord high = low;
        c.low(low);
        c.high(high);
        sort_column = c.column;

        const int first = c.ascending ? -1 : 1;  // where `low` goes on the first click
        sort_reversed = 0;
        EXPECT_EQ(first, sign(compare_beacon_records(low, high)));
        EXPECT_EQ(-first, sign(compare_beacon_records(high, low)));
        EXPECT_EQ(0, compare_beacon_records(low, low));
        sort_reversed = 1;
        EXPECT_EQ(-first, sign(compare_beacon_records(low, high)));
        EXPECT_EQ(first, sign(compare_beacon_records(high, low)));
        EXPECT_EQ(0, compare_beacon_records(high, high));
    }
}

TEST_F(SortTest, OnlyTheColumnsKeyCounts)
{
    // Records that differ in everything but the sorted key compare equal.
    BeaconRecord a = make_record(1, 1, "AAA");
    BeaconRecord b = make_record(2, 2, "ZZZ");
    a.rssi = -40;
    b.rssi = -40;
    b.packet_count = 99;
    b.battery_voltage = 4.0f;
    sort_column = COLUMN_RSSI;
    EXPECT_EQ(0, compare_beacon_records(a, b));

    // Unordered voltages compare equal; a column above 6 makes all equal.
    a.battery_voltage = std::nanf("");
    sort_column = COLUMN_INTERVAL_BATTERY;
    EXPECT_EQ(0, compare_beacon_records(a, b));
    EXPECT_EQ(0, compare_beacon_records(b, a));
    for (const uint8_t column : {7, 8, 255}) {
        sort_column = column;
        EXPECT_EQ(0, compare_beacon_records(a, b)) << int(column);
    }
}

// The table's order as the neighbour-swap insertion sort gives it (only a
// result > 0 swaps, every pass runs down to the first record): the order the
// window has always shown, which the library sort must keep.
void neighbour_swap_sort(BeaconRecord* records, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j-- > 0;)
            if (compare_beacon_records(records[j], records[j + 1]) > 0)
                std::swap(records[j], records[j + 1]);
}

TEST_F(SortTest, KeepsTheNeighbourSwapOrderOnEveryColumn)
{
    // Few distinct keys, so most tables hold many equal ones.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> small(0, 3);
    for (int round = 0; round < 2000; ++round) {
        const size_t count = static_cast<size_t>(round % 31);
        BeaconRecord records[MAX_BEACONS + 1];
        for (size_t i = 0; i <= count && i <= MAX_BEACONS; ++i) {
            records[i] = make_record(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(1 + small(random)));
            records[i].battery_voltage = static_cast<float>(small(random)) / 10.0f;
            records[i].tx_level = static_cast<int8_t>(small(random) - 2);
            records[i].rssi = static_cast<int8_t>(-40 - small(random));
            records[i].packet_count = static_cast<uint32_t>(small(random));
            put_name(records[i].name, small(random) ? "AB" : "A");
        }
        sort_column = static_cast<uint8_t>(round % 8);  // 7: nothing to sort by
        sort_reversed = static_cast<uint8_t>((round / 8) % 2);
        SCOPED_TRACE(::testing::Message() << count << " records, column " << int(sort_column) << ", reversed "
                                          << int(sort_reversed));
        BeaconRecord expected[MAX_BEACONS + 1];
        std::copy(records, records + count + 1, expected);
        neighbour_swap_sort(expected, count);
        const uint32_t guard_serial = records[count].serial_number;  // behind the range: must not move

        sort_beacons(records, static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(expected[i].serial_number, records[i].serial_number) << i;
        ASSERT_EQ(guard_serial, records[count].serial_number);
    }
}

TEST_F(SortTest, EqualKeysKeepTheirOrder)
{
    // RSSI first click: strongest first, equal signals in their old order.
    const int8_t rssi[] = {-80, -40, -60, -40, -80, -40};
    BeaconRecord records[6];
    for (uint32_t i = 0; i < 6; ++i) {
        records[i] = make_record(i + 1, i + 1);
        records[i].rssi = rssi[i];
    }
    sort_column = COLUMN_RSSI;
    sort_beacons(records, 6);
    const uint32_t expected[] = {2, 4, 6, 3, 1, 5};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], records[i].serial_number) << i;
}

TEST_F(SortTest, ColumnClicks)
{
    // Serial = number; names and signals chosen so each order differs.
    struct Beacon {
        const char* name;
        int8_t rssi;
    };
    const Beacon beacons[] = {{"CHARLIE", -60}, {"ALPHA", -80}, {"BRAVO", -40}};
    BeaconRecord records[3];
    for (uint32_t i = 0; i < 3; ++i) {
        records[i] = make_record(i + 1, i + 1, beacons[i].name);
        records[i].rssi = beacons[i].rssi;
    }

    struct Step {
        int column;
        bool sorts;
        int previous;  // -1: none
        uint8_t column_after;
        uint8_t reversed_after;
        uint32_t order[3];  // serials after the sort
    };
    const Step steps[] = {
        {0, true, -1, 0, 1, {3, 2, 1}},   // "Nbr" is already sorted by: newest first
        {5, true, 0, 5, 0, {3, 1, 2}},    // "RSSI": strongest first
        {5, true, -1, 5, 1, {2, 1, 3}},   // again: reversed
        {1, true, 5, 1, 0, {2, 3, 1}},    // "Name": A to Z, reversal reset
        {7, false, -1, 1, 0, {2, 3, 1}},  // "Rec": nothing
        {-1, false, -1, 1, 0, {2, 3, 1}},
        {8, false, -1, 1, 0, {2, 3, 1}},
        {0, true, 1, 0, 0, {1, 2, 3}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.column);
        const ColumnClick click = column_click(s.column);
        EXPECT_EQ(s.sorts, click.sorts);
        EXPECT_EQ(s.column_after, sort_column);
        EXPECT_EQ(s.reversed_after, sort_reversed);
        if (s.sorts) {
            EXPECT_EQ(s.column, click.clicked.column);
            EXPECT_EQ((RgbColour{12, 0, 0}), click.clicked.colour);
            EXPECT_EQ(s.previous >= 0, click.has_previous);
            if (click.has_previous) {
                EXPECT_EQ(s.previous, click.previous.column);
                EXPECT_EQ((RgbColour{11, 0, 0}), click.previous.colour);
            }
            sort_beacons(records, 3);
        } else {
            EXPECT_FALSE(click.has_previous);
        }
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(s.order[i], records[i].serial_number) << i;
    }
}

}  // namespace
