// The beacon the user chose is the one acted on: the selection follows its
// beacons through sorts, a double click edits the row double-clicked, the
// pop-up menu's Edit the row selected now; and the keyboard reaches Copy
// and the pop-up menu. Driven with real clicks and key presses.
#include "tests/gui/beacon_window_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/timer.h>

#include "core/table/beacon_sort.h"

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr int MENU_OPEN_MS = 500;
constexpr int MENU_GUARD_MS = 8000;  // a menu still open after this is a failure

class SelectionTest : public BeaconWindowTest {
protected:
    // Six interval beacons, serials 101 .. 106, in rows 0 .. 5.
    void OpenWithSixBeacons()
    {
        OpenWindow();
        probe(frame).age_timer().Stop();  // no fading or removal while we click
        std::vector<Report> reports;
        for (uint32_t i = 0; i < 6; ++i)
            reports.push_back(interval_report(101 + i, "BEACON" + std::to_string(i + 1), 10, 0, -50));
        PostAndApply(reports);
        ASSERT_EQ(List().GetItemCount(), 6);
    }

    void ShiftClickRow(int row)
    {
        MoveTo(RowPoint(row));
        input.KeyDown(WXK_SHIFT);
        input.MouseClick();
        input.KeyUp(WXK_SHIFT);
        pump_for(100);
    }

    // Presses `keys` one after the other from inside the pop-up menu's own
    // loop, once it has had time to open; a guard closes a menu left open.
    void KeysInMenu(const std::vector<int>& keys)
    {
        pick_.Bind(wxEVT_TIMER, [this, keys](wxTimerEvent&) {
            for (int key : keys)
                input.Char(key);
        });
        guard_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { input.Char(WXK_ESCAPE); });
        pick_.StartOnce(MENU_OPEN_MS);
        guard_.StartOnce(MENU_GUARD_MS);
    }

    void StopMenuTimers()
    {
        pick_.Stop();
        guard_.Stop();
    }

    // Counts the pop-up menus that open over the window.
    int menus_opened = 0;
    void CountMenus()
    {
        frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
            ++menus_opened;
            e.Skip();
        });
    }

private:
    wxTimer pick_;
    wxTimer guard_;
};

// Row 2 selected, row 5 added to the selection and taken out again: one row
// (2) is selected, the last selection event was row 5's. Shift+F10 opens the
// pop-up menu, and its Edit edits row 2's beacon.
TEST_F(SelectionTest, MenuEditEditsTheRowSelectedNow)
{
    OpenWithSixBeacons();
    ClickRow(2);
    ClickRow(5, true);
    ClickRow(5, true);
    ASSERT_EQ(SelectedRows(), (std::vector<long>{2}));
    EXPECT_EQ(probe(frame).selected_row(), 5) << "the last selection event";

    uint32_t edited = 0;
    const auto open_edit = [&] {
        KeysInMenu({WXK_DOWN, WXK_DOWN, WXK_RETURN});  // Copy, Edit
        input.Char(WXK_F10, wxMOD_SHIFT);
        pump_until([&] { return edited != 0; }, MENU_GUARD_MS + INPUT_TIMEOUT_MS);
        StopMenuTimers();
    };
    wxTEST_DIALOG(open_edit(), ExpectEditDialogFor(&edited).Describe("the edit dialog"));
    EXPECT_EQ(edited, probe(frame).records()[2].serial_number);
    EXPECT_EQ(edited, 103u);
}

// Rows 0 .. 3 selected by a click and a shift-click; a double click on row
// 1, inside the selection, edits row 1's beacon.
TEST_F(SelectionTest, DoubleClickInsideASelectionEditsTheDoubleClickedRow)
{
    OpenWithSixBeacons();
    ClickRow(0);
    ShiftClickRow(3);
    ASSERT_EQ(SelectedRows(), (std::vector<long>{0, 1, 2, 3}));

    for (const int row : {1, 3, 2}) {
        SCOPED_TRACE(testing::Message() << "double click on row " << row);
        uint32_t edited = 0;
        const auto double_click = [&] {
            pump_for(static_cast<int>(DOUBLE_CLICK_GAP_MS));  // apart from the last click
            MoveTo(RowPoint(row));
            input.MouseDblClick();
            pump_until([&] { return edited != 0; }, INPUT_TIMEOUT_MS);
        };
        wxTEST_DIALOG(double_click(), ExpectEditDialogFor(&edited).Describe("the edit dialog"));
        EXPECT_EQ(edited, probe(frame).records()[row].serial_number);
    }
}

// A selected beacon stays selected wherever a sort moves it; Ctrl+C copies
// it and Enter edits it, not whatever beacon took its old row.
TEST_F(SelectionTest, SelectionFollowsItsBeaconThroughSorts)
{
    OpenWindow();
    probe(frame).age_timer().Stop();
    // Arrival order: CHARLIE (-80), ALPHA (-40, battery), BRAVO (-60).
    PostAndApply({interval_report(300, "CHARLIE", 10, 0, -80), battery_report(100, "ALPHA", 30, 0, -40),
                  interval_report(200, "BRAVO", 20, 0, -60)});
    ClickRow(2);  // BRAVO
    ASSERT_EQ(probe(frame).records()[2].serial_number, 200u);
    ASSERT_EQ(probe(frame).selected_row(), 2);

    // Strongest first: ALPHA, BRAVO, CHARLIE.
    ClickAt(HeaderPoint(COLUMN_RSSI));
    ASSERT_TRUE(pump_until([&] { return RowOfSerial(200) == 1; }, INPUT_TIMEOUT_MS));
    EXPECT_EQ(SelectedRows(), (std::vector<long>{1}));
    EXPECT_EQ(probe(frame).selected_row(), 1);

    // BRAVO grows strongest: it moves to the top, its selection with it.
    PostAndApply({interval_report(200, "BRAVO", 20, 0, -30)});
    ASSERT_EQ(RowOfSerial(200), 0);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
    EXPECT_EQ(probe(frame).selected_row(), 0);
    EXPECT_EQ(Cell(0, COLUMN_NAME), "BRAVO");

    // Ctrl+C copies BRAVO's row.
    ASSERT_TRUE(gui_test::put_on_clipboard("left over"));
    input.Char('C', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return gui_test::clipboard_text() != "left over"; }, INPUT_TIMEOUT_MS));
    EXPECT_EQ(gui_test::clipboard_text().ToStdWstring(),
              L"1   \tBRAVO   \t00000200   \t20s/----   \t0   \t-30   \t   \t2           \t+");

    // Enter edits BRAVO.
    uint32_t edited = 0;
    const auto press_enter = [&] {
        input.Char(WXK_RETURN);
        pump_until([&] { return edited != 0; }, INPUT_TIMEOUT_MS);
    };
    wxTEST_DIALOG(press_enter(), ExpectEditDialogFor(&edited).Describe("the edit dialog"));
    EXPECT_EQ(edited, 200u);
}

// Home, Shift+End chooses every row listed; beacons heard afterwards are
// not chosen, wherever the sort puts their rows (at the end in arrival
// order, at the top when they are the strongest), and stay unchosen as
// further reports re-sort the rows. Ctrl+C copies the chosen rows only.
TEST_F(SelectionTest, NewBeaconsNeverJoinASelection)
{
    struct SortCase {
        const char* what;
        int click_column;  // -1: arrival order
        int8_t new_rssi;
    };
    const SortCase cases[] = {{"arrival order, new rows at the end", -1, -70},
                              {"strongest first, new rows at the top", COLUMN_RSSI, -20}};
    // The sort clicked here stays out of the other tests' windows.
    const PrivateConfigFolder config;
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWindow();
        probe(frame).age_timer().Stop();
        std::vector<Report> first;
        for (uint32_t i = 0; i < 5; ++i)
            first.push_back(interval_report(501 + i, "OLD" + std::to_string(i + 1), 10, 0,
                                            static_cast<int8_t>(-50 - static_cast<int>(i))));
        PostAndApply(first);
        ASSERT_EQ(List().GetItemCount(), 5);
        if (c.click_column >= 0) {
            ClickAt(HeaderPoint(c.click_column));
            ASSERT_TRUE(pump_until([&] { return sort_column == c.click_column; }, INPUT_TIMEOUT_MS));
        }
        List().SetFocus();
        pump_for(100);
        input.Char(WXK_HOME);
        pump_for(100);
        input.Char(WXK_END, wxMOD_SHIFT);
        ASSERT_TRUE(pump_until([&] { return SelectedRows().size() == 5; }, INPUT_TIMEOUT_MS));

        std::vector<Report> heard_later;
        for (uint32_t i = 0; i < 4; ++i)
            heard_later.push_back(interval_report(601 + i, "NEW" + std::to_string(i + 1), 10, 0, c.new_rssi));
        PostAndApply(heard_later);
        ASSERT_EQ(List().GetItemCount(), 9);
        // Every beacon reports again, the new ones stronger still: the rows re-sort.
        std::vector<Report> again = first;
        for (uint32_t i = 0; i < 4; ++i)
            again.push_back(interval_report(601 + i, "NEW" + std::to_string(i + 1), 10, 0,
                                            static_cast<int8_t>(c.new_rssi + 5)));
        PostAndApply(again);

        std::vector<uint32_t> chosen;
        for (const long row : SelectedRows())
            chosen.push_back(probe(frame).records()[row].serial_number);
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, (std::vector<uint32_t>{501, 502, 503, 504, 505}));

        ASSERT_TRUE(gui_test::put_on_clipboard("left over"));
        input.Char('C', wxMOD_CONTROL);
        ASSERT_TRUE(pump_until([&] { return gui_test::clipboard_text() != "left over"; }, INPUT_TIMEOUT_MS));
        const wxString copied = gui_test::clipboard_text();
        EXPECT_EQ(copied.Freq('\n') + 1, 5u) << copied;
        EXPECT_EQ(copied.Find("NEW"), wxNOT_FOUND) << copied;

        frame->Destroy();
        ASSERT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    }
}

// Shift+F10 and the Menu key open the pop-up menu for the selected rows, and
// its Copy copies them; with no row selected no menu opens.
TEST_F(SelectionTest, KeyboardOpensThePopUpMenuForTheSelection)
{
    OpenWithSixBeacons();
    CountMenus();
    struct KeyCase {
        const char* what;
        int key;
        int modifiers;
    };
    const KeyCase keys[] = {{"Shift+F10", WXK_F10, wxMOD_SHIFT}, {"Menu key", WXK_MENU, wxMOD_NONE}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.what);
        ClearSelection();
        ClickRow(1);
        ClickRow(4, true);
        ASSERT_TRUE(gui_test::put_on_clipboard("left over"));
        const int opened = menus_opened;
        KeysInMenu({WXK_DOWN, WXK_RETURN});  // Copy
        input.Char(k.key, k.modifiers);
        EXPECT_TRUE(pump_until([&] { return gui_test::clipboard_text() != "left over"; }, MENU_GUARD_MS + INPUT_TIMEOUT_MS));
        StopMenuTimers();
        EXPECT_EQ(menus_opened, opened + 1);
        const wxString copied = gui_test::clipboard_text();
        EXPECT_TRUE(copied.StartsWith("2   \tBEACON2")) << copied;
        EXPECT_NE(copied.Find("\r\n5   \tBEACON5"), wxNOT_FOUND) << copied;
    }

    // Nothing selected: the key opens nothing.
    ClickRow(1);
    ClickRow(1, true);
    ASSERT_TRUE(SelectedRows().empty());
    const int opened = menus_opened;
    input.Char(WXK_F10, wxMOD_SHIFT);
    pump_for(MENU_OPEN_MS * 2);
    EXPECT_EQ(menus_opened, opened);
}

// Ctrl+C with no row selected leaves the clipboard as it was (a copy of
// nothing would empty it).
TEST_F(SelectionTest, CtrlCWithNothingSelectedLeavesTheClipboardAlone)
{
    OpenWithSixBeacons();
    ClickRow(2);
    ClickRow(2, true);
    ASSERT_TRUE(SelectedRows().empty());
    ASSERT_TRUE(gui_test::put_on_clipboard("keep me"));
    input.Char('C', wxMOD_CONTROL);
    // The copy, had there been one, would be done within this time.
    pump_for(MENU_OPEN_MS);
    EXPECT_EQ(gui_test::clipboard_text(), "keep me");
    // A row selected again: Ctrl+C copies it.
    ClickRow(3);
    input.Char('C', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return gui_test::clipboard_text() != "keep me"; }, INPUT_TIMEOUT_MS));
    EXPECT_TRUE(gui_test::clipboard_text().StartsWith("4   \tBEACON4")) << gui_test::clipboard_text();
}

// Right after start the list has the keyboard and no current row: Down
// goes to its first row, not to the Quit button, so Down and Enter do not
// quit (Enter on a battery beacon's row does nothing). With no rows, the
// arrow keys stay in the list as well.
TEST_F(SelectionTest, DownAndEnterRightAfterStartStayInTheList)
{
    struct StartCase {
        const char* what;
        bool with_rows;
    };
    for (const StartCase c : {StartCase{"beacons listed", true}, StartCase{"empty list", false}}) {
        SCOPED_TRACE(c.what);
        OpenWindow();
        probe(frame).age_timer().Stop();
        if (c.with_rows)
            PostAndApply({battery_report(100, "ALPHA", 30, 0, -40), battery_report(200, "BRAVO", 30, 0, -50)});
        List().SetFocus();
        pump_for(100);
        const wxWindow* focus = wxWindow::FindFocus();
        ASSERT_TRUE(focus == &List() || (focus && focus->GetParent() == &List())) << "the list has the keyboard";
        // Usually no current row yet; should the list have made one, Down
        // goes on from it.
        const long current = probe(frame).list()->FocusedRow();
        const long after_down = current < 0 ? 0 : current + 1;
        input.Char(WXK_DOWN);
        pump_for(100);
        input.Char(WXK_RETURN);
        pump_for(300);
        ASSERT_TRUE(frame) << "the window was closed";
        EXPECT_TRUE(frame->IsShown());
        focus = wxWindow::FindFocus();
        EXPECT_TRUE(focus == &List() || (focus && focus->GetParent() == &List())) << "the keyboard left the list";
        if (c.with_rows) {
            EXPECT_EQ(probe(frame).list()->FocusedRow(), after_down);
            EXPECT_EQ(SelectedRows(), (std::vector<long>{after_down}));
            if (after_down == 0) {
                input.Char(WXK_DOWN);
                pump_for(100);
                EXPECT_EQ(SelectedRows(), (std::vector<long>{1})) << "Down goes on from the first row";
            }
        }
        frame->Destroy();
        ASSERT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    }
}

}  // namespace
