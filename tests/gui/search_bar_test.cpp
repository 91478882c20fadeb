// Beacons beyond thirty: the status bar counts the beacons heard without a
// row, and Edit, Find (Ctrl+F) filters the list by name or serial number,
// the matching beacons taking the rows of those that do not match. Driven
// with real keys.
#include "tests/gui/beacon_window_support.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr uint32_t FIRST_SERIAL = 1001;
constexpr uint32_t HEARD = 35;

class SearchBarTest : public BeaconWindowTest {
protected:
    // One report of every beacon heard: serials 1001 .. 1035, names B01 .. B35.
    void ReportAll()
    {
        std::vector<Report> reports;
        for (uint32_t i = 0; i < HEARD; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "B%02u", static_cast<unsigned>(i + 1));
            reports.push_back(interval_report(FIRST_SERIAL + i, name, 10, 0, -50));
        }
        PostAndApply(reports);
    }

    wxString CountText() const
    {
        const wxStatusBar* bar = probe(frame).status_bar();
        return bar->GetFieldsCount() > 1 ? bar->GetStatusText(1) : wxString();
    }

    std::vector<wxString> ShownSerials() const
    {
        std::vector<wxString> serials;
        for (int row = 0; row < List().GetItemCount(); ++row)
            serials.push_back(Cell(row, COLUMN_SERIAL));
        return serials;
    }

    bool BarHasKeyboard() const
    {
        wxWindow* focus = wxWindow::FindFocus();
        return probe(frame).search_bar()->IsShownOnScreen() && focus &&
               probe(frame).search_bar()->IsDescendant(focus);
    }
};

TEST_F(SearchBarTest, StatusCountsTheBeaconsBeyondThirtyAndFindGivesThemRows)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    EXPECT_EQ(probe(frame).status_bar()->GetFieldsCount(), 1) << "nothing to count yet";
    EXPECT_FALSE(probe(frame).search_bar()->IsShown()) << "hidden until asked for";
    ReportAll();
    ASSERT_EQ(List().GetItemCount(), 30);
    EXPECT_EQ(CountText(), "30 listed, 5 more heard");
    // The user works in the window: the keys go to it.
    ClickRow(0);

    struct FindCase {
        const char* typed;
        // Listed after the next reports, by arrival: a beacon that kept its
        // row comes first.
        std::vector<wxString> serials;
        const char* count;
    };
    const FindCase cases[] = {
        {"1033", {"00001033"}, "1 listed, 34 more heard"},  // a beacon that had no row
        {"b3", {"00001033", "00001030", "00001031", "00001032", "00001034", "00001035"},
         "6 listed, 29 more heard"},  // by name, without case
        {"0000101", {"00001010", "00001011", "00001012", "00001013", "00001014", "00001015", "00001016",
                     "00001017", "00001018", "00001019"},
         "10 listed, 25 more heard"},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // Ctrl+F opens the bar with its text selected: typing replaces it.
        input.Char('F', wxMOD_CONTROL);
        ASSERT_TRUE(pump_until([&] { return BarHasKeyboard(); }, INPUT_TIMEOUT_MS));
        input.Text(c.typed);
        ASSERT_TRUE(pump_until([&] { return probe(frame).search_bar()->box->GetValue() == c.typed; },
                               INPUT_TIMEOUT_MS));
        pump_for(100);
        // The beacons that do not match have left their rows at once; those
        // that match come with their next reports.
        for (const wxString& serial : ShownSerials()) {
            EXPECT_TRUE(std::find(c.serials.begin(), c.serials.end(), serial) != c.serials.end()) << serial;
        }
        ReportAll();
        EXPECT_EQ(ShownSerials(), c.serials);
        EXPECT_EQ(CountText(), c.count);
    }

    // Escape closes the bar and the search with it; the list fills up again.
    input.Char(WXK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return !probe(frame).search_bar()->IsShown(); }, INPUT_TIMEOUT_MS));
    ReportAll();
    EXPECT_EQ(List().GetItemCount(), 30);
    EXPECT_EQ(CountText(), "30 listed, 5 more heard");
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus == &List() || (focus && focus->GetParent() == &List())) << "the keyboard is back in the list";

    // Find again brings the last search back; the bar's close button ends it.
    input.Char('F', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return BarHasKeyboard(); }, INPUT_TIMEOUT_MS));
    EXPECT_EQ(probe(frame).search_bar()->box->GetValue(), "0000101");
    EXPECT_EQ(List().GetItemCount(), 10);
    const wxRect close = probe(frame).search_bar()->close_button->GetScreenRect();
    MoveTo(wxPoint(close.x + close.width / 2, close.y + close.height / 2));
    input.MouseClick();
    ASSERT_TRUE(pump_until([&] { return !probe(frame).search_bar()->IsShown(); }, INPUT_TIMEOUT_MS));
    ReportAll();
    EXPECT_EQ(List().GetItemCount(), 30);
}

}  // namespace
