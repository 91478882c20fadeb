// The search bar's matching, the beacons it takes out of the table, and
// the count of beacons heard without a row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/table/beacon_search.h"
#include "table_test_support.h"

using namespace table_test;
using namespace std::chrono_literals;

namespace {

struct MatchCase {
    const char* name;
    uint32_t serial;
    const wchar_t* query;
    bool matches;
};

TEST(BeaconSearch, MatchesNameOrSerialAsTheListShowsThem)
{
    const MatchCase cases[] = {
        {"KITCHEN1", 258, L"kit", true},          // case does not count
        {"KITCHEN1", 258, L"HEN1", true},
        {"KITCHEN1", 258, L"258", true},          // the serial's digits
        {"KITCHEN1", 258, L"00000258", true},     // as the list shows it
        {"KITCHEN1", 258, L"  kit  ", true},      // spaces around do not count
        {"KITCHEN1", 258, L"", true},             // no search: every beacon
        {"KITCHEN1", 258, L"   ", true},
        {"KITCHEN1", 258, L"garden", false},
        {"KITCHEN1", 258, L"259", false},
        {"KITCHEN1", 258, L"kit 258", false},     // one text, not two words
        {"\xC4PFEL", 7, L"\xE4pf", true},         // accented capitals fold too
        {"", 7, L"x", false},                     // a beacon without a name
    };
    for (const MatchCase& c : cases) {
        const BeaconRecord record = make_record(c.serial, 1, c.name);
        EXPECT_EQ(beacon_matches_search(record, c.query), c.matches)
            << c.name << " / " << c.serial << " / '" << std::wstring(c.query).size() << " chars'";
    }
}

class RowLog : public BeaconRows {
public:
    void update_row(const BeaconRecord&, int row) override { log += "update(" + std::to_string(row) + ") "; }
    void delete_row(int row) override { log += "delete(" + std::to_string(row) + ") "; }
    void refresh_rows() override { log += "refresh "; }
    std::string log;
};

TEST(BeaconSearch, UnmatchedBeaconsLeaveTheirRowsAndTheOthersCloseUp)
{
    BeaconRecord records[MAX_BEACONS]{};
    uint32_t count = 0;
    const char* names[] = {"GARDEN", "KITCHEN1", "GARAGE", "HALL", "KITCHEN2"};
    for (const char* name : names) {
        records[count] = make_record(100 + count, count + 1, name);
        ++count;
    }
    RowLog rows;
    std::vector<uint32_t> removed;
    remove_unmatched_beacons(records, count, L"kitchen", rows,
                             [&](const BeaconRecord& r) { removed.push_back(r.serial_number); });
    EXPECT_EQ(rows.log, "delete(0) delete(1) delete(1) refresh ");
    EXPECT_EQ(removed, (std::vector<uint32_t>{100, 102, 103}));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].serial_number, 101u);
    EXPECT_EQ(records[1].serial_number, 104u);
    EXPECT_EQ(records[0].number, 1u) << "numbers closed up, order kept";
    EXPECT_EQ(records[1].number, 2u);

    // No search, or one that every beacon matches: nothing happens.
    for (const wchar_t* query : {L"", L"k"}) {
        rows.log.clear();
        remove_unmatched_beacons(records, count, query, rows, [](const BeaconRecord&) { FAIL(); });
        EXPECT_EQ(rows.log, "");
        EXPECT_EQ(count, 2u);
    }
}

TEST(BeaconSearch, UnlistedBeaconsCountAsLongAsAFullTableWouldListThem)
{
    using Clock = UnlistedBeacons::Clock;
    const Clock::time_point t0{};
    UnlistedBeacons unlisted;
    BeaconRecord battery = make_record(1, 1, "BAT");
    battery.report_kind = REPORT_KIND_BATTERY;
    // A full table keeps a beacon (30 + 1) x 10 s; the slowest interval
    // (99 s: two intervals and 2 s) stays within that.
    BeaconRecord slow = make_record(2, 2, "SLOW");
    slow.interval = 99;
    BeaconRecord other = make_record(3, 3, "OTHER");
    other.interval = 4;
    unlisted.heard(battery, t0);
    unlisted.heard(slow, t0);
    unlisted.heard(other, t0);
    unlisted.heard(battery, t0 + 5s);  // heard again: counted once, from the later report
    EXPECT_EQ(unlisted.count(t0 + 1s), 3u);
    EXPECT_EQ(unlisted.count(t0 + 310s), 3u);
    EXPECT_EQ(unlisted.count(t0 + 311s), 1u) << "only the one heard again at 5 s";
    EXPECT_EQ(unlisted.count(t0 + 316s), 0u);

    unlisted.heard(battery, t0);
    unlisted.listed(battery.serial_number);
    EXPECT_EQ(unlisted.count(t0), 0u) << "a beacon with a row is not counted";
}

}  // namespace
