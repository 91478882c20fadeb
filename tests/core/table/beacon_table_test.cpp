// The find-or-append rule, ageing with removal and renumbering, and the
// pop-up menu rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/table/beacon_silence.h"
#include "core/table/beacon_sort.h"
#include "core/table/beacon_table.h"
#include "table_test_support.h"

using namespace table_test;

namespace {

// The tests drive a small beacon table through its life: raw reports go in through apply(), which
// finds a record by serial number or appends one, and age_beacons() then counts ticks, changes
// marks, removes silent records and closes up the numbers. All of them work on the fixture's
// records and record_count, which reports and ageing both change. Row changes go to a RowRecorder,
// so a test can check the table's contents and also the exact sequence of row calls. The sort
// column and direction are globals outside the fixture, so they have to be set before ageing or
// sorting. The last part checks the pop-up menu, the prediction of the next visible change and the
// longer patience with slow beacons.
class BeaconTableTest : public ::testing::Test {
protected:
    void SetUp() override { reset_sort_state(); }

    // An append raises record_count and an update leaves it alone, so the tests read the table's
    // size from the member after each call.
    ReportResult apply(const Report& report) { return apply_beacon_report(records, record_count, report.data()); }

    // The whole array starts zeroed, and two tests compare all its bytes with a copy, so a write
    // into a slot behind the listed records would be noticed too.
    BeaconRecord records[MAX_BEACONS]{};
    uint32_t record_count = 0;
};

// Writes down what the ageing tick does to the rows.
class RowRecorder : public BeaconRows {
public:
    // Keeps a reference to the caller's count, not a copy: the count falls during a tick, and
    // refresh_rows() has to log the value at that moment. The count must outlive the recorder.
    explicit RowRecorder(const uint32_t& count) : count_(count) {}

    void update_row(const BeaconRecord& record, int row) override
    {
        // The mark is a char16_t; the ones the expected logs contain, '-' and ' ', fit into a char
        // unchanged.
        log += "update(" + std::to_string(row) + ",'" + static_cast<char>(record.mark) + "') ";
    }
    void delete_row(int row) override { log += "delete(" + std::to_string(row) + ") "; }
    // The logged count shows the order of steps: for three records losing one, "delete(1)
    // refresh(2)" means the count was already lowered when the rows were refreshed.
    void refresh_rows() override { log += "refresh(" + std::to_string(count_) + ") "; }

    std::string log;

private:
    const uint32_t& count_;
};

TEST_F(BeaconTableTest, FirstReportsAppendInArrivalOrder)
{
    const ReportResult first = apply(battery_report(1234, -5, 33, "BEACON01", -59));
    EXPECT_EQ(ReportOutcome::APPENDED, first.outcome);
    EXPECT_EQ(0u, first.position);

    const ReportResult second = apply(interval_report(99, 2, 60, "SECOND", -70));
    EXPECT_EQ(ReportOutcome::APPENDED, second.outcome);
    EXPECT_EQ(1u, second.position);
    ASSERT_EQ(2u, record_count);

    // make_record() takes the serial number, then the list number, then the name. Fields not set
    // below must match its defaults, since the whole record is compared as text.
    BeaconRecord expected = make_record(99, 2, "SECOND");
    expected.interval = 60;
    expected.tx_level = 2;
    expected.rssi = -70;
    EXPECT_EQ(describe(expected), describe(records[1]));
    EXPECT_EQ(1u, records[0].number);
    EXPECT_EQ(1u, records[0].packet_count);
    EXPECT_EQ(MARK_FRESH, records[0].mark);
}

TEST_F(BeaconTableTest, LaterReportUpdatesKeepingNumberAndCountdown)
{
    apply(interval_report(1, 0, 10, "ONE", -50));
    apply(interval_report(1234, 0, 60, "BEACON01", -59));
    // Age, mark and countdown are set by hand to values a new record would not have, so the
    // comparison can tell which the update resets (age, mark) and which it must keep (countdown).
    records[1].age = 15;
    records[1].mark = MARK_FADING;
    records[1].config_countdown = 77;

    const ReportResult result = apply(interval_report(1234, 3, 30, "RENAMED", -41));
    EXPECT_EQ(ReportOutcome::UPDATED, result.outcome);
    EXPECT_EQ(1u, result.position);
    EXPECT_EQ(2u, record_count);

    BeaconRecord expected = make_record(1234, 2, "RENAMED");
    expected.interval = 30;
    expected.tx_level = 3;
    expected.rssi = -41;
    expected.packet_count = 2;
    expected.config_countdown = 77;
    EXPECT_EQ(describe(expected), describe(records[1]));

    // Red again, and the next tick starts counting from 0.
    RowRecorder rows(record_count);
    age_beacons(records, record_count, rows);
    // An age of 1 proves that the update put the 15 back to 0; otherwise this tick would have made
    // it 16 and left the mark fading.
    EXPECT_EQ(1u, records[1].age);
    EXPECT_EQ(MARK_FRESH, records[1].mark);
}

TEST_F(BeaconTableTest, KindChangeKeepsTheRecord)
{
    apply(interval_report(1234, 0, 60, "BEACON01", -59));
    // Same serial number, other kind: the record is found by serial alone. The voltage arrives in
    // tenths, 33 becoming 3.3, and the interval of 60 must be cleared, because each kind resets
    // the field that belongs to the other.
    EXPECT_EQ(ReportOutcome::UPDATED, apply(battery_report(1234, -5, 33, "BEACON01", -60)).outcome);

    ASSERT_EQ(1u, record_count);
    EXPECT_EQ(REPORT_KIND_BATTERY, records[0].report_kind);
    EXPECT_EQ(0u, records[0].interval);
    EXPECT_FLOAT_EQ(3.3f, records[0].battery_voltage);
    EXPECT_EQ(1u, records[0].number);
    EXPECT_EQ(2u, records[0].packet_count);

    apply(interval_report(1234, 0, 45, "BEACON01", -59));
    EXPECT_EQ(45u, records[0].interval);
    EXPECT_EQ(0.0f, records[0].battery_voltage);
}

TEST_F(BeaconTableTest, ReportOfAnotherKindChangesNothing)
{
    apply(battery_report(1234, -5, 33, "BEACON01", -59));
    Report other = battery_report(1234, 1, 20, "OTHER", -30);
    // Byte 1 of a report holds its kind. The serial number is that of a listed beacon and every
    // other value differs, so an update made before the kind is checked would show up in the byte
    // comparison.
    other[1] = 5;
    BeaconRecord before[MAX_BEACONS];
    std::memcpy(before, records, sizeof records);

    EXPECT_EQ(ReportOutcome::IGNORED, apply(other).outcome);
    EXPECT_EQ(1u, record_count);
    EXPECT_EQ(0, std::memcmp(before, records, sizeof records));
}

TEST_F(BeaconTableTest, FullTableTakesUpdatesAndRefusesANewBeaconUntilOneAgesOut)
{
    for (uint32_t serial = 1; serial <= MAX_BEACONS; ++serial)
        ASSERT_EQ(ReportOutcome::APPENDED, apply(interval_report(serial, 0, 10, "B", -50)).outcome);

    // Serial numbers 1 to 30 were appended in order, so serial 17 sits at position 16. A full
    // table must still search for a match before it refuses a report.
    const ReportResult update = apply(interval_report(17, 1, 20, "LISTED", -40));
    EXPECT_EQ(ReportOutcome::UPDATED, update.outcome);
    EXPECT_EQ(16u, update.position);
    EXPECT_EQ(2u, records[16].packet_count);
    EXPECT_EQ(20u, records[16].interval);

    BeaconRecord before[MAX_BEACONS];
    std::memcpy(before, records, sizeof records);
    EXPECT_EQ(ReportOutcome::DROPPED, apply(interval_report(31, 0, 10, "NEW", -50)).outcome);
    EXPECT_EQ(MAX_BEACONS, record_count);
    EXPECT_EQ(0, std::memcmp(before, records, sizeof records));

    // Let beacon 5 age out: the limit with 30 listed is 3100 ticks.
    records[4].age = (MAX_BEACONS + 1) * AGE_LIMIT_TICKS_PER_RECORD;
    RowRecorder rows(record_count);
    // The tick takes beacon 5 from 3100 to 3101, just past the limit, while the others only reach
    // age 1 and stay.
    age_beacons(records, record_count, rows);
    ASSERT_EQ(MAX_BEACONS - 1, record_count);

    const ReportResult appended = apply(interval_report(31, 0, 10, "NEW", -50));
    EXPECT_EQ(ReportOutcome::APPENDED, appended.outcome);
    EXPECT_EQ(MAX_BEACONS - 1, appended.position);
    // The removal closed the numbers up to 1 to 29, so the new beacon gets 30, the count after
    // appending, and no number is held twice.
    EXPECT_EQ(MAX_BEACONS, records[MAX_BEACONS - 1].number);
}

// ---- Ageing -----------------------------------------------------------

struct Seed {
    uint32_t serial;
    // The list number is separate from the row: when the table is sorted by name, row 0 may well
    // hold number 3.
    uint32_t number;
    uint32_t age;
    char16_t mark;
    const char* name;
};

// Only the fields that ageing and renumbering can change are listed, plus the serial number that
// tells which record ended up in the row.
struct Expect {
    uint32_t serial;
    uint32_t number;
    uint32_t age;
    char16_t mark;
};

struct AgeingCase {
    const char* label;
    uint8_t sort_by;
    std::vector<Seed> seeds;     // in table order, sorted by sort_by
    uint32_t ticks;
    std::vector<Expect> after;   // the table after the ticks, in order
    std::string last_tick_rows;  // what the last tick wrote
};

// With n records listed at the start of a tick, a record goes once its age exceeds (n + 1) * 100.
// Marks are written only on the tick that changes them, at ages 10 and 20. After a removal the
// next record moves into the same row and must be looked at there: in "two neighbours" B and C
// both reach 501 against a limit of 500, so the log holds delete(1) twice.
const AgeingCase ageing_cases[] = {
    // A lone beacon: limit 200.
    {"lone, tick 9", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 9, {{1, 1, 9, MARK_FRESH}}, ""},
    {"lone, tick 10", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 10, {{1, 1, 10, MARK_FADING}}, "update(0,'-') "},
    {"lone, tick 19", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 19, {{1, 1, 19, MARK_FADING}}, ""},
    {"lone, tick 20", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 20, {{1, 1, 20, MARK_STALE}}, "update(0,' ') "},
    {"lone, tick 200", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 200, {{1, 1, 200, MARK_STALE}}, ""},
    {"lone, tick 201", COLUMN_NUMBER, {{1, 1, 0, MARK_FRESH, "A"}}, 201, {}, "delete(0) refresh(0) "},

    // Three listed: limit 400, removal when the age reaches 401.
    {"three, age 400",
     COLUMN_NUMBER,
     {{10, 1, 0, MARK_FRESH, "A"}, {20, 2, 399, MARK_STALE, "B"}, {30, 3, 0, MARK_FRESH, "C"}},
     1,
     {{10, 1, 1, MARK_FRESH}, {20, 2, 400, MARK_STALE}, {30, 3, 1, MARK_FRESH}},
     ""},
    {"three, age 401",
     COLUMN_NUMBER,
     {{10, 1, 0, MARK_FRESH, "A"}, {20, 2, 399, MARK_STALE, "B"}, {30, 3, 0, MARK_FRESH, "C"}},
     2,
     {{10, 1, 2, MARK_FRESH}, {30, 2, 2, MARK_FRESH}},
     "delete(1) refresh(2) "},

    // The limit stays (2 + 1) * 100 after the first removal; 251 would pass
    // a recomputed 200.
    {"limit fixed for the tick",
     COLUMN_NUMBER,
     {{1, 1, 300, MARK_STALE, "A"}, {2, 2, 250, MARK_STALE, "B"}},
     1,
     {{2, 1, 251, MARK_STALE}},
     "delete(0) refresh(1) "},

    // Neighbours removed in one tick; the others are aged exactly once.
    {"two neighbours",
     COLUMN_NUMBER,
     {{1, 1, 5, MARK_FRESH, "A"}, {2, 2, 500, MARK_STALE, "B"}, {3, 3, 500, MARK_STALE, "C"},
      {4, 4, 8, MARK_FRESH, "D"}},
     1,
     {{1, 1, 6, MARK_FRESH}, {4, 2, 9, MARK_FRESH}},
     "delete(1) refresh(3) delete(1) refresh(2) "},
    {"last and first",
     COLUMN_NUMBER,
     {{1, 1, 400, MARK_STALE, "A"}, {2, 2, 9, MARK_FRESH, "B"}, {3, 3, 400, MARK_STALE, "C"}},
     1,
     {{2, 1, 10, MARK_FADING}},
     "delete(0) refresh(2) update(0,'-') delete(1) refresh(1) "},

    // Numbers 1, 3, 4 close up to 1, 2, 3; the list order (by name) stays.
    {"renumbering",
     COLUMN_NAME,
     {{1, 3, 0, MARK_FRESH, "A"}, {2, 2, 500, MARK_STALE, "B"}, {3, 4, 0, MARK_FRESH, "C"},
      {4, 1, 0, MARK_FRESH, "D"}},
     1,
     {{1, 2, 1, MARK_FRESH}, {3, 3, 1, MARK_FRESH}, {4, 1, 1, MARK_FRESH}},
     "delete(1) refresh(3) "},

    {"nothing changes",
     COLUMN_NUMBER,
     {{1, 1, 3, MARK_FRESH, "A"}, {2, 2, 12, MARK_FADING, "B"}, {3, 3, 25, MARK_STALE, "C"}},
     1,
     {{1, 1, 4, MARK_FRESH}, {2, 2, 13, MARK_FADING}, {3, 3, 26, MARK_STALE}},
     ""},
};

TEST_F(BeaconTableTest, AgeingTicks)
{
    for (const AgeingCase& c : ageing_cases) {
        SCOPED_TRACE(c.label);
        sort_column = c.sort_by;
        sort_reversed = 0;
        record_count = 0;
        for (const Seed& s : c.seeds) {
            BeaconRecord& r = records[record_count++];
            // Assigning a whole new record wipes what the previous case left in this slot, since
            // all cases share the fixture's array.
            r = make_record(s.serial, s.number, s.name);
            r.age = s.age;
            r.mark = s.mark;
        }

        RowRecorder rows(record_count);
        for (uint32_t tick = 0; tick < c.ticks; ++tick) {
            // Cleared before each tick, so only the last tick's row calls remain to compare;
            // "lone, tick 19" expects an empty log although tick 10 wrote a mark.
            rows.log.clear();
            age_beacons(records, record_count, rows);
        }

        EXPECT_EQ(c.last_tick_rows, rows.log);
        // An ASSERT, because the loop below indexes c.after by record_count and would run past its
        // end if too few records had been removed.
        ASSERT_EQ(c.after.size(), record_count);
        for (uint32_t i = 0; i < record_count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.after[i].serial, records[i].serial_number);
            EXPECT_EQ(c.after[i].number, records[i].number);
            EXPECT_EQ(c.after[i].age, records[i].age);
            EXPECT_EQ(c.after[i].mark, records[i].mark);
        }
    }
}

TEST_F(BeaconTableTest, RenumberClosesTheGapAboveTheRemovedNumber)
{
    const uint32_t numbers[] = {4, 1, 5, 2, 3};
    // The serial number is ten times the original number, which keeps each record recognisable
    // after its number has moved.
    for (const uint32_t n : numbers)
        records[record_count++] = make_record(n * 10, n);

    // Removing 2 turns 3 into 2, 4 into 3 and 5 into 4. The call changes numbers only: the count
    // stays at 5 and the record that held 2 is still in the array.
    renumber_beacons(records, record_count, 2);
    const uint32_t expected[] = {3, 1, 4, 2, 2};  // the removed one (10 * 2) has taken no new number
    for (uint32_t i = 0; i < record_count; ++i)
        EXPECT_EQ(expected[i], records[i].number) << i;

    // The highest number gone: nothing above it to move.
    renumber_beacons(records, record_count, 4);
    EXPECT_EQ(4u, records[2].number);
}

// The numbers move as far as they run on without a gap; where a number is
// held twice, the record listed first takes the lower one.
TEST_F(BeaconTableTest, RenumberStopsAtAGapAndMovesTheFirstOfTwins)
{
    struct Case {
        const char* label;
        std::vector<uint32_t> numbers;
        uint32_t removed;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"gap above 3", {1, 2, 3, 5, 6}, 1, {1, 1, 2, 5, 6}},
        {"twins", {3, 2, 3, 4}, 1, {2, 1, 3, 3}},
        {"nothing above", {1, 2}, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        record_count = 0;
        for (const uint32_t n : c.numbers) {
            records[record_count] = make_record(record_count + 1, n);
            ++record_count;
        }
        // In "gap above 3", 2 becomes 1 and 3 becomes 2, then no 4 is found and 5 and 6 stay. In
        // "twins", 2 becomes 1, the 3 in row 0 becomes 2 and 4 becomes 3, while the second 3 keeps
        // its number.
        renumber_beacons(records, record_count, c.removed);
        for (uint32_t i = 0; i < record_count; ++i)
            EXPECT_EQ(c.expected[i], records[i].number) << i;
    }
}

// ---- Pop-up menu ---------------------------------------------------------

TEST(ListMenuItems, EditOnlyForOneSelectedIntervalBeacon)
{
    BeaconRecord records[MAX_BEACONS]{};
    records[0] = make_record(1, 1);
    records[0].report_kind = REPORT_KIND_BATTERY;
    records[1] = make_record(2, 2);
    records[1].report_kind = REPORT_KIND_INTERVAL;
    records[2] = make_record(3, 3);  // a stale slot behind the table
    // Rows 0 and 1 are the table. Row 2 holds a filled record but lies beyond the count, so a
    // check against the array size alone would not reject it.
    const uint32_t count = 2;

    // Row and selection count are given separately, so they can disagree: "no row selected" still
    // names row 1, an interval beacon, and must not offer editing.
    struct Case {
        const char* label;
        int selected_row;
        size_t selected_count;
        bool edit;
    };
    const Case cases[] = {
        {"interval beacon", 1, 1, true},
        {"battery beacon", 0, 1, false},
        {"two rows selected", 1, 2, false},
        {"no row selected", 1, 0, false},
        {"row beyond the table", 2, 1, false},
        {"row beyond the array", 40, 1, false},
        {"negative row", -1, 1, false},
    };
    for (const Case& c : cases) {
        // Rows 40 and -1 lie outside the array, so the row has to be checked against the count,
        // negative values included, before a record is read. Copy is offered in every case.
        const ListMenuItems items = list_menu_items(records, count, c.selected_row, c.selected_count);
        EXPECT_TRUE(items.copy) << c.label;
        EXPECT_EQ(c.edit, items.edit) << c.label;
    }
}

}  // namespace

namespace {

// The window sleeps through the ticks that change nothing: for tables of
// every shape, ticks_until_next_change(...) - 1 ticks write no row and remove
// nothing, and the tick after them does.
TEST_F(BeaconTableTest, NextChangeIsTheFirstTickThatWritesOrRemoves)
{
    // The fixed seed gives the same 300 tables on each run, so a round named in a failure can be
    // repeated.
    std::mt19937 random(7);
    const char16_t marks[] = {MARK_FRESH, MARK_FADING, MARK_STALE};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        record_count = 1 + random() % MAX_BEACONS;
        for (uint32_t i = 0; i < record_count; ++i) {
            records[i] = make_record(1000 + i, REPORT_KIND_INTERVAL, "B");
            records[i].number = i + 1;
            // Slow and fast beacons of both kinds: their own intervals hold
            // some of them past the count's limit.
            const uint16_t intervals[] = {0, 5, 10, 70, 99};
            records[i].interval = intervals[random() % 5];
            // Battery beacons may also carry a nonzero interval here, which must not delay their
            // removal.
            records[i].report_kind = random() % 3 == 0 ? REPORT_KIND_BATTERY : REPORT_KIND_INTERVAL;
            // Ages around the marks' changes, the lost moment and the removal limits.
            const uint32_t near[] = {0, 8, 9, 18, 19, 20, 150, (record_count + 1) * 100 - 1,
                                     std::max(removal_age(records[i], 0), 1u) - 1,
                                     std::max(lost_age(records[i]), 1u) - 1};
            // The largest-of-1 guard above keeps the unsigned subtraction from wrapping at 0. The
            // random 0 or 1 puts ages on both sides of each boundary.
            records[i].age = near[random() % std::size(near)] + random() % 2;
            // Marks normally fit the age, but about a quarter of the records past the fading stage
            // draw a random mark, so the prediction also meets marks that do not match their age.
            records[i].mark = records[i].age < AGE_FADING_TICKS    ? MARK_FRESH
                              : records[i].age < AGE_STALE_TICKS   ? MARK_FADING
                              : random() % 4 == 0                  ? marks[random() % 3]
                                                                    : MARK_STALE;
        }
        sort_beacons(records, record_count);
        const uint32_t ticks = ticks_until_next_change(records, record_count);
        ASSERT_GE(ticks, 1u);
        RowRecorder rows(record_count);
        // A result of 10 must mean nine ticks with an empty log and a row call on the tenth. A
        // prediction that comes too late fails in this loop, one that comes too early fails after
        // it.
        for (uint32_t t = 1; t < ticks; ++t) {
            age_beacons(records, record_count, rows);
            ASSERT_EQ(rows.log, "") << "tick " << t << " of " << ticks;
        }
        age_beacons(records, record_count, rows);
        EXPECT_NE(rows.log, "") << "the predicted tick " << ticks;
    }
    record_count = 0;
    // Zero is kept for an empty table, which is why a table with records must give at least 1.
    EXPECT_EQ(ticks_until_next_change(records, record_count), 0u) << "nothing to age";
}

}  // namespace

namespace {

// A silent beacon is removed by the count's rule ((count + 1) x 10 s), but
// never before two of its own intervals and a margin have passed since its
// last report: a beacon sending every 70 s is not removed 20 s after each
// report. Battery reports tell no interval: the count's rule alone.
TEST_F(BeaconTableTest, SlowBeaconsOutliveTwoOfTheirIntervals)
{
    struct Case {
        const char* what;
        uint8_t kind;
        uint16_t interval_s;
        uint32_t listed;         // records in the table, the silent one among them
        uint32_t removed_tick;   // the tick that removes it
    };
    // The removal tick is one past the larger of two limits: (listed + 1) * 100 ticks and, for
    // interval beacons, (2 * interval + 2) * 10. For 70 s alone that is 1420 against 200, so tick
    // 1421; for 5 s it is 120 against 200, so tick 201.
    const Case cases[] = {
        {"lone 70 s beacon: 2 x 70 s + 2 s", REPORT_KIND_INTERVAL, 70, 1, 1421},
        {"lone 99 s beacon", REPORT_KIND_INTERVAL, 99, 1, 2001},
        {"lone 10 s beacon: 2 x 10 s + 2 s", REPORT_KIND_INTERVAL, 10, 1, 221},
        {"lone 5 s beacon: the count's 20 s", REPORT_KIND_INTERVAL, 5, 1, 201},
        {"10 s beacon among three: the count's 40 s", REPORT_KIND_INTERVAL, 10, 3, 401},
        {"70 s beacon among thirty: the count's 310 s", REPORT_KIND_INTERVAL, 70, 30, 3101},
        {"lone battery beacon", REPORT_KIND_BATTERY, 70, 1, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record_count = c.listed;
        for (uint32_t i = 0; i < c.listed; ++i)
            records[i] = make_record(2000 + i, i + 1, "B");
        BeaconRecord& silent = records[0];
        silent.report_kind = c.kind;
        silent.interval = c.interval_s;
        RowRecorder rows(record_count);
        uint32_t tick = 0;
        // The cap lies well above the latest expected removal, tick 3101, so a beacon that is
        // never removed fails the final check instead of looping forever.
        while (record_count == c.listed && tick < 10000) {
            ++tick;
            // The others keep reporting.
            for (uint32_t i = 0; i < record_count; ++i)
                if (records[i].serial_number != 2000)
                    records[i].age = 0;
            // Asked before the tick is run, since ageing changes the table the prediction is made
            // from. The answer is checked only on the tick that removes the beacon, where it has
            // to be 1.
            const uint32_t predicted = ticks_until_next_change(records, record_count);
            age_beacons(records, record_count, rows);
            if (record_count < c.listed) {
                EXPECT_EQ(predicted, 1u) << "the window is woken for the removal";
            }
        }
        EXPECT_EQ(tick, c.removed_tick);
    }
}

}  // namespace
