// Sort keys and directions, the neighbour-swap sort, and column clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/table/beacon_sort.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

// Fixture for the tests below. The column and direction that compare_beacons reads, sort_column
// and sort_reversed, are globals that outlive a test, so they are reset on both sides of each one.
// EqualKeysKeepTheirOrder and ColumnClicks never set the direction first and rely on starting
// unreversed.
class SortTest : public ::testing::Test {
protected:
    void SetUp() override { reset_sort_state(); }
    void TearDown() override { reset_sort_state(); }
};

// Folds a comparison result to -1, 0 or 1, because the tests fix only which side of zero
// compare_beacons answers, not how far. For example sign(-7) is 0 - 1 = -1.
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

// Several rows hold pairs that a careless comparison gets wrong. "BEA" precedes "BEACON" because
// its NUL padding is below 'C'. Byte 0xE9 is 233 unsigned, above 'Z' (90), but would be -23 as a
// signed char. Serial 0x90000000 and count 0x80000000 would turn negative as signed 32-bit values.
// In the second voltage row the interval of 99 must be ignored, so 0.0 volts still sorts before
// 0.1.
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
        // Copied before either setter runs, so the two records differ only in what the row sets.
        BeaconRecord high = low;
        c.low(low);
        c.high(high);
        sort_column = c.column;

        // An ascending row expects -1 for (low, high), a descending one 1. Swapping the arguments
        // or setting sort_reversed must each flip that sign.
        const int first = c.ascending ? -1 : 1;  // where `low` goes on the first click
        sort_reversed = 0;
        EXPECT_EQ(first, sign(compare_beacons(&low, &high)));
        EXPECT_EQ(-first, sign(compare_beacons(&high, &low)));
        // Compared with exact zero, here and again when reversed: a tie must stay a tie in both
        // directions, or equal records would change places.
        EXPECT_EQ(0, compare_beacons(&low, &low));
        sort_reversed = 1;
        EXPECT_EQ(-first, sign(compare_beacons(&low, &high)));
        EXPECT_EQ(first, sign(compare_beacons(&high, &low)));
        EXPECT_EQ(0, compare_beacons(&high, &high));
    }
}

TEST_F(SortTest, OnlyTheColumnsKeyCounts)
{
    // Records that differ in everything but the sorted key compare equal.
    BeaconRecord a = make_record(1, 1, "AAA");
    // Serial, number and name differ here, and packet count and voltage below, so a tie-break on
    // one of those fields would show as a nonzero result.
    BeaconRecord b = make_record(2, 2, "ZZZ");
    a.rssi = -40;
    b.rssi = -40;
    b.packet_count = 99;
    b.battery_voltage = 4.0f;
    sort_column = COLUMN_RSSI;
    EXPECT_EQ(0, compare_beacons(&a, &b));

    // Unordered voltages compare equal; a column above 6 makes all equal.
    a.battery_voltage = std::nanf("");
    sort_column = COLUMN_INTERVAL_BATTERY;
    EXPECT_EQ(0, compare_beacons(&a, &b));
    EXPECT_EQ(0, compare_beacons(&b, &a));
    for (const uint8_t column : {7, 8, 255}) {
        sort_column = column;
        EXPECT_EQ(0, compare_beacons(&a, &b)) << int(column);
    }
}

// Counts comparisons and orders plain ints.
int comparisons = 0;
// Has the qsort-style signature that sort_records takes. Subtracting two comparisons gives -1, 0
// or 1 without the overflow that x - y could cause. The counter is global because a plain function
// pointer carries no state, so the test clears it before each sort.
int count_compare(const void* a, const void* b)
{
    ++comparisons;
    const int x = *static_cast<const int*>(a);
    const int y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

TEST_F(SortTest, SortMakesExactlyHalfSquareComparisons)
{
    // Whatever the input order, no pass stops early.
    enum Order { ASCENDING, DESCENDING, MIXED };
    // Covers the empty and one-element ranges, where no comparison may happen, as well as ordinary
    // sizes.
    for (const size_t count : {0u, 1u, 2u, 5u, 30u}) {
        for (const Order order : {ASCENDING, DESCENDING, MIXED}) {
            SCOPED_TRACE(::testing::Message() << count << " records, order " << order);
            // One slot more than is sorted, for the guard value; it also keeps the vector
            // non-empty when count is 0.
            std::vector<int> values(count + 1);
            for (size_t i = 0; i < count; ++i) {
                const int n = static_cast<int>(i);
                // The mixed order starts 0, 7, 3, 10, 6 and repeats after 11 values, so the run of
                // 30 also contains duplicates.
                values[i] = order == ASCENDING ? n : order == DESCENDING ? -n : (n * 7) % 11;
            }
            // Lower than the smallest sorted value, -29, so a pass that ran one element too far
            // would pull it forward.
            values[count] = -1000;  // behind the range: must not move
            std::vector<int> sorted(values.begin(), values.end() - 1);
            std::stable_sort(sorted.begin(), sorted.end());

            comparisons = 0;
            sort_records(values.data(), count, sizeof(int), count_compare);
            // Five records give 5 * 4 / 2 = 10 comparisons and thirty give 435. For 0, count - 1
            // wraps around in size_t, but the product with 0 is still 0.
            EXPECT_EQ(static_cast<int>(count * (count - 1) / 2), comparisons);
            EXPECT_EQ(sorted, std::vector<int>(values.begin(), values.end() - 1));
            EXPECT_EQ(-1000, values[count]);
        }
    }
}

TEST_F(SortTest, EqualKeysKeepTheirOrder)
{
    // RSSI first click: strongest first, equal signals in their old order.
    const int8_t rssi[] = {-80, -40, -60, -40, -80, -40};
    BeaconRecord records[6];
    for (uint32_t i = 0; i < 6; ++i) {
        // The serial number doubles as the original position, which makes the order among equal
        // signals visible afterwards.
        records[i] = make_record(i + 1, i + 1);
        records[i].rssi = rssi[i];
    }
    sort_column = COLUMN_RSSI;
    sort_beacons(records, 6);
    // Signal -40 was at positions 2, 4 and 6, -60 at 3, and -80 at 1 and 5; each group keeps its
    // old sequence.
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
    // By name the serials run 2, 3, 1 and by falling signal 3, 1, 2, so neither can be mistaken
    // for the number order or its reverse.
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
    // The steps form one sequence: sort state and record order carry over from row to row, so
    // inserting or moving a row changes what the later ones must expect.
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
        // The click itself updates sort_column and sort_reversed, which sort_beacons then reads,
        // so it has to come before the sort.
        const ColumnClick click = column_click(s.column);
        EXPECT_EQ(s.sorts, click.sorts);
        EXPECT_EQ(s.column_after, sort_column);
        EXPECT_EQ(s.reversed_after, sort_reversed);
        if (s.sorts) {
            EXPECT_EQ(s.column, click.clicked.column);
            EXPECT_EQ((RgbColour{12, 0, 0}), click.clicked.colour);
            // A previous column is reported only when the sort moves to a different one; a
            // repeated click on the same column just reverses.
            EXPECT_EQ(s.previous >= 0, click.has_previous);
            if (click.has_previous) {
                EXPECT_EQ(s.previous, click.previous.column);
                EXPECT_EQ((RgbColour{11, 0, 0}), click.previous.colour);
            }
            sort_beacons(records, 3);
        } else {
            EXPECT_FALSE(click.has_previous);
        }
        // Also checked after clicks that do not sort, where the order of the step before must
        // still stand.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(s.order[i], records[i].serial_number) << i;
    }
}

}  // namespace
