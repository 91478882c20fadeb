// Rows hold still while the user aims at one: with reports that reorder the
// list every 100 ms, a real double click edits the beacon that was under
// the pointer, the pop-up menu keeps the order while it is open, and the
// list re-sorts once the pointer leaves the rows or the menu closes.
#include "tests/gui/beacon_window_support.h"

#include <string>
#include <vector>

#include <wx/timer.h>

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr uint32_t FIRST_SERIAL = 101;
constexpr uint32_t BEACONS = 6;
constexpr int REPORT_PERIOD_MS = 100;
constexpr int MENU_GUARD_MS = 8000;  // a menu still open after this is a failure

class RowOrderTest : public BeaconWindowTest {
protected:
    // Six interval beacons, sorted strongest first by a real click on "RSSI".
    void OpenSortedByRssi()
    {
        OpenWindow();
        probe(frame).set_ageing_paused(true);
        PostAndApply(Round());
        ASSERT_EQ(List().GetItemCount(), static_cast<int>(BEACONS));
        ClickAt(HeaderPoint(COLUMN_RSSI));
        ASSERT_TRUE(pump_until([&] { return SortedByRssi(); }, INPUT_TIMEOUT_MS));
    }

    // One report of every beacon, each with a strength drawn anew from the
    // round and the beacon: nearly every round reorders the list, and no
    // pattern repeats after a few rounds.
    std::vector<Report> Round()
    {
        std::vector<Report> reports;
        for (uint32_t i = 0; i < BEACONS; ++i) {
            const uint32_t mixed = ((i + 1) * 2654435761u) ^ ((round_ + 1) * 40503u * 2246822519u);
            const auto rssi = static_cast<int8_t>(-40 - static_cast<int>((mixed >> 16) % 50));
            reports.push_back(interval_report(FIRST_SERIAL + i, "BEACON" + std::to_string(i + 1), 10, 0, rssi));
        }
        ++round_;
        return reports;
    }

    // Reports every REPORT_PERIOD_MS, as the link's reader thread would hand them over.
    void StartReports()
    {
        reports_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (const Report& r : Round())
                Post(r);
        });
        reports_.Start(REPORT_PERIOD_MS);
    }
    void StopReports() { reports_.Stop(); }

    bool SortedByRssi() const
    {
        const auto records = probe(frame).records();
        for (uint32_t i = 1; i < probe(frame).record_count(); ++i)
            if (records[i - 1].rssi < records[i].rssi)
                return false;
        return true;
    }

    std::vector<wxString> ShownSerials() const
    {
        std::vector<wxString> serials;
        for (int row = 0; row < List().GetItemCount(); ++row)
            serials.push_back(Cell(row, COLUMN_SERIAL));
        return serials;
    }

    std::vector<wxString> ShownPacketCounts() const
    {
        std::vector<wxString> counts;
        for (int row = 0; row < List().GetItemCount(); ++row)
            counts.push_back(Cell(row, COLUMN_PACKET_COUNT));
        return counts;
    }

    // A point beside the list, over the check box.
    wxPoint AwayFromTheRows() const
    {
        const wxRect box = probe(frame).keep_config_check()->GetScreenRect();
        return {box.x + box.width / 2, box.y + box.height / 2};
    }

    static uint32_t SerialOfCell(const wxString& cell)
    {
        unsigned long serial = 0;
        cell.ToULong(&serial);
        return static_cast<uint32_t>(serial);
    }

private:
    uint32_t round_ = 0;
    wxTimer reports_;
};

TEST_F(RowOrderTest, DoubleClickEditsTheBeaconUnderThePointerWhileReportsReorderTheList)
{
    ASSERT_NO_FATAL_FAILURE(OpenSortedByRssi());
    StartReports();
    for (const int row : {0, 4, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        pump_for(static_cast<int>(DOUBLE_CLICK_GAP_MS));  // apart from the last double click
        MoveTo(RowPoint(row));
        // Several rounds come while the pointer rests: values change in
        // place, the beacons stay where they are.
        const std::vector<wxString> serials = ShownSerials();
        const std::vector<wxString> counts = ShownPacketCounts();
        pump_for(5 * REPORT_PERIOD_MS);
        EXPECT_EQ(ShownSerials(), serials);
        EXPECT_NE(ShownPacketCounts(), counts) << "the reports' values are shown";

        const uint32_t aimed_at = SerialOfCell(Cell(row, COLUMN_SERIAL));
        uint32_t edited = 0;
        const auto double_click = [&] {
            input.MouseDblClick();
            pump_until([&] { return edited != 0; }, INPUT_TIMEOUT_MS);
        };
        wxTEST_DIALOG(double_click(), ExpectEditDialogFor(&edited).Describe("the edit dialog"));
        EXPECT_EQ(edited, aimed_at);
    }

    // The pointer leaves the rows: the order catches up at once, and follows
    // the reports again.
    MoveTo(AwayFromTheRows());
    StopReports();
    EXPECT_TRUE(pump_until([&] { return SortedByRssi(); }, INPUT_TIMEOUT_MS));
    for (int round = 0; round < 3; ++round) {
        PostAndApply(Round());
        EXPECT_TRUE(SortedByRssi()) << "round " << round;
    }
}

TEST_F(RowOrderTest, OpenPopUpMenuHoldsTheOrderAndClosingItReSorts)
{
    ASSERT_NO_FATAL_FAILURE(OpenSortedByRssi());
    ClickRow(1);
    MoveTo(AwayFromTheRows());

    // From inside the menu's own loop: two looks at the list some rounds
    // apart, then Escape; a guard closes a menu left open.
    std::vector<std::vector<wxString>> serials_seen;
    std::vector<std::vector<wxString>> counts_seen;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        serials_seen.push_back(ShownSerials());
        counts_seen.push_back(ShownPacketCounts());
        if (serials_seen.size() == 2) {
            look.Stop();
            input.Char(WXK_ESCAPE);
        }
    });
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { input.Char(WXK_ESCAPE); });
    int menus_closed = 0;
    frame->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
        ++menus_closed;
        e.Skip();
    });

    StartReports();
    look.Start(5 * REPORT_PERIOD_MS);
    guard.StartOnce(MENU_GUARD_MS);
    input.Char(WXK_MENU);
    ASSERT_TRUE(pump_until([&] { return menus_closed > 0; }, MENU_GUARD_MS + INPUT_TIMEOUT_MS));
    guard.Stop();
    StopReports();

    ASSERT_EQ(serials_seen.size(), 2u);
    EXPECT_EQ(serials_seen[0], serials_seen[1]) << "the order waits while the menu is open";
    EXPECT_NE(counts_seen[0], counts_seen[1]) << "the values still change";
    EXPECT_TRUE(pump_until([&] { return SortedByRssi(); }, INPUT_TIMEOUT_MS)) << "sorted once the menu closed";
}

}  // namespace
