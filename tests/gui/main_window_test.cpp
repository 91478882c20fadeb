// The main window as a person meets it: its look, its controls and menus,
// the status text, and the ways to quit, driven with real mouse clicks and
// key presses where the toolkit can simulate them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "gui/main_frame.h"
#include "link/link.h"
#include "tests/gui/gui_test_support.h"
#include "pelkar_frame_probe.h"

#ifdef MORV_TEST_WITH_SIM
#include "sim/sim.h"
#endif

using gui_test::now_ms;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

// These are upper bounds, not delays: pump_until returns as soon as its condition holds, so a long
// limit costs time only in a failing test. SETTLE_MS is the exception, since it goes to pump_for,
// which runs its full time.
constexpr int SHOW_TIMEOUT_MS = 5000;
constexpr int SETTLE_MS = 300;           // lets the window manager-less X server map and lay out
constexpr int CLOSE_TIMEOUT_MS = 20000;  // link_shutdown alone may block about 11 s
constexpr int STATUS_TIMEOUT_MS = 5000;
constexpr int CONNECT_TIMEOUT_MS = 15000;

// The tests compare these with the whole of the status bar's first field, so a change of wording
// in the window has to be made here as well.
const wxString NO_DONGLE_TEXT = "Not connected - plug in the rf-dongle";
const wxString NO_PERMISSION_TEXT =
    "Not connected - no permission to open the rf-dongle: install the udev rule 69-morv-dongle.rules (see \"man morv\")";
const wxString CONNECTED_TEXT = "Connected to rf-dongle";

// Does nothing in a build without the simulator, so the fixture can call it before and after every
// test without a condition of its own.
void forget_dongles()
{
#ifdef MORV_TEST_WITH_SIM
    sim::reset();
#endif
}

// The result is in screen coordinates, as wxUIActionSimulator::MouseMove takes them; a window at x
// 100 that is 50 wide gives x 125.
wxPoint centre_on_screen(wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

// Opens at most one window per test and makes sure it is really gone before the next test begins.
// The fixture does not own the window: the toolkit deletes it, and the weak reference turning null
// is how the tests learn of it.
class MainWindowTest : public testing::Test {
protected:
    // Runs before the test body, so a dongle that a test plugs in afterwards is kept for its
    // window.
    void SetUp() override { forget_dongles(); }

    // Works both for a test that left its window open and for one that closed it: in the second
    // case the reference is already null, Destroy is skipped and the wait ends at once.
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        // Destroy only marks a top-level window for deletion, which happens in idle time, so
        // events must run until the reference turns null. The simulator is reset after that, when
        // no window is left to use its dongles.
        EXPECT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
        forget_dongles();
    }

    // A failed ASSERT here leaves only this helper, not the test that called it; the test goes on
    // and adds its own failures.
    void OpenWindow()
    {
        // Made with new and never deleted by hand: a wxWidgets frame is freed through Close or
        // Destroy, and the weak reference does not keep it alive.
        frame = new PelkarFrame(nullptr, wxID_ANY);
        frame->Show();
        ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }, SHOW_TIMEOUT_MS));
        pump_for(SETTLE_MS);
    }

    wxString StatusText() const { return probe(frame).status_bar()->GetStatusText(0); }

    // Moves the pointer over `window` and clicks it, as a person would.
    void Click(wxWindow* window)
    {
        // Returns right after the click is sent, before the window has handled it, so callers pump
        // until they see the effect. The pause after the move lets the window take in the
        // pointer's new place before the button goes down.
        wxUIActionSimulator input;
        input.MouseMove(centre_on_screen(window));
        pump_for(50);
        input.MouseClick();
    }

    // Becomes null by itself when the frame's destructor runs, so !frame means deleted, not just
    // hidden or closed.
    wxWeakRef<PelkarFrame> frame;
};

TEST_F(MainWindowTest, HasItsTitleClientSizeAndIcon)
{
    OpenWindow();
    EXPECT_EQ(frame->GetTitle(), "MORV Beacon Configurator");
    // This is the window's name, a string that happens to be spelled like the identifier constant.
    EXPECT_EQ(frame->GetName(), "wxID_ANY");
    // As tall as specified, and at least as wide (wider when the columns
    // need it: see EveryColumnShowsWithoutScrolling).
    const wxSize client = frame->GetClientSize();
    EXPECT_GE(client.x, 622);
    EXPECT_EQ(client.y, 302);
    const wxIcon icon = frame->GetIcon();
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 32);
    EXPECT_EQ(icon.GetHeight(), 32);
    // The product's icon at every size the desktop may pick, not one 32 x 32
    // picture scaled.
    const wxIconBundle& icons = frame->GetIcons();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // GetIconOfExactSize gives an invalid icon when the bundle lacks that size, where a plain
        // GetIcon could hand back another one.
        const wxIcon sized = icons.GetIconOfExactSize(wxSize(size, size));
        EXPECT_TRUE(sized.IsOk()) << size << " pixels";
    }
}

// The window opens wide enough for the eight columns at the widest their
// rows can get (here: 30 beacons with names of the widest letters, ten-digit
// serial numbers, the longest interval texts), within a 1280-pixel screen,
// and cannot be made smaller than 622 x 302.
TEST_F(MainWindowTest, EveryColumnShowsWithoutScrolling)
{
    constexpr int SCREEN_WIDTH = 1280;
    OpenWindow();
    EXPECT_LE(frame->GetSize().x, SCREEN_WIDTH);
    // Taken before any row exists, to show further down that filling the list leaves the window's
    // width alone.
    const int opening_width = frame->GetClientSize().x;

    const char* const widest_names[] = {"WWWWWWWW", "MMMMMMMM", "\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6",
                                        "@@@@@@@@", "mmmmmmmm", "\xBE\xBE\xBE\xBE\xBE\xBE\xBE\xBE"};
    // Builds each report byte by byte: the kind at 1, the serial number from 2, the interval at 7
    // and 8, the name from 9. Bytes that are not set stay zero.
    for (uint32_t i = 0; i < MAX_BEACONS; ++i) {
        uint8_t report[BEACON_REPORT_SIZE] = {};
        report[1] = REPORT_KIND_INTERVAL;
        // Counting down from the largest 32-bit value keeps all ten digits and makes each serial
        // number different, so each report gets a row of its own: 4294967295, 4294967294 and so
        // on.
        const uint32_t serial = 4294967295u - i;
        // Lowest byte first: 4294967294 is FFFFFFFE in hexadecimal and is stored as FE FF FF FF.
        for (int k = 0; k < 4; ++k)
            report[2 + k] = static_cast<uint8_t>(serial >> (8 * k));
        // Stored as 0x80, which reads as -128 when taken as a signed byte: the lowest value it can
        // hold and, with its sign, the longest to write out.
        report[6] = static_cast<uint8_t>(-128);
        report[7] = 0xFF;  // interval 65535 s
        report[8] = 0xFF;
        // The six names are used in turn, so the seventh report has the first name again. The copy
        // takes raw bytes with no terminator; each name has eight characters.
        std::memcpy(report + 9, widest_names[i % std::size(widest_names)], BEACON_NAME_BYTES);
        report[18] = static_cast<uint8_t>(-128);
        static_cast<BeaconReportSink*>(frame.get())->PostBeaconReport(report);
    }
    // Posting only queues a report, and the rows appear once the window has handled its events, so
    // the list is read only after the full count is there.
    ASSERT_TRUE(pump_until([&] { return probe(frame).list()->GetItemCount() == static_cast<int>(MAX_BEACONS); },
                           SHOW_TIMEOUT_MS));
    pump_for(SETTLE_MS);

    wxListCtrl* list = probe(frame).list();
    int columns = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column)
        columns += list->GetColumnWidth(column);
    // Every column, "Rec" included, lies inside the rows' visible width.
    EXPECT_LE(columns, list->GetClientSize().x) << "columns " << columns << ", list " << list->GetClientSize().x;
    EXPECT_EQ(frame->GetClientSize().x, opening_width) << "the rows did not resize the window";
    std::printf("[figure] opening client width %d, columns with the widest rows %d\n", opening_width, columns);

    // The specified size is the smallest.
    frame->SetClientSize(300, 150);
    // The result is left unused on purpose: if the wait runs out, the two checks below fail and
    // print the size the window really has.
    pump_until([&] { return frame->GetClientSize().x >= 622 && frame->GetClientSize().y >= 302; }, SHOW_TIMEOUT_MS);
    EXPECT_GE(frame->GetClientSize().x, 622);
    EXPECT_GE(frame->GetClientSize().y, 302);
}

// Each control is looked up by its window name and must be the very object the frame's member
// points to, with the expected identifier, class and parent.
TEST_F(MainWindowTest, ControlsCarryTheirWindowNamesAndIdentifiers)
{
    OpenWindow();
    struct ControlCase {
        const char* name;
        long id;
        // A function and not a pointer, so that the table can be written without a frame at hand
        // and each member is fetched only when its case runs.
        std::function<wxWindow*(PelkarFrame&)> member;
        wxClassInfo* kind;
        std::function<wxWindow*(PelkarFrame&)> parent;
    };
    const auto the_frame = [](PelkarFrame& f) -> wxWindow* { return &f; };
    const auto the_panel = [](PelkarFrame& f) -> wxWindow* { return probe(&f).panel(); };
    const ControlCase cases[] = {
        {"ID_PANEL2", PelkarFrame::ID_PANEL2, the_panel, CLASSINFO(wxPanel), the_frame},
        // The list is the splitter's top window (the signal pane goes under it).
        {"ID_LISTCTRL1", PelkarFrame::ID_LISTCTRL1, [](PelkarFrame& f) -> wxWindow* { return probe(&f).list(); },
         CLASSINFO(wxListCtrl), [](PelkarFrame& f) -> wxWindow* { return probe(&f).splitter(); }},
        {"ID_BUTTON1", PelkarFrame::ID_BUTTON1, [](PelkarFrame& f) -> wxWindow* { return probe(&f).quit_button(); },
         CLASSINFO(wxButton), the_panel},
        {"ID_SPLITTERWINDOW1", PelkarFrame::ID_SPLITTERWINDOW1,
         [](PelkarFrame& f) -> wxWindow* { return probe(&f).splitter(); }, CLASSINFO(wxSplitterWindow), the_panel},
        {"ID_CHECKBOX1", PelkarFrame::ID_CHECKBOX1,
         [](PelkarFrame& f) -> wxWindow* { return probe(&f).keep_config_check(); }, CLASSINFO(wxCheckBox), the_panel},
        {"ID_STATUSBAR1", PelkarFrame::ID_STATUSBAR1,
         [](PelkarFrame& f) -> wxWindow* { return probe(&f).status_bar(); }, CLASSINFO(wxStatusBar), the_frame},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        wxWindow* member = c.member(*frame);
        // Stops the test here, because the checks below call methods through this pointer.
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(wxWindow::FindWindowByName(c.name, frame), member);
        EXPECT_EQ(member->GetId(), c.id);
        // IsKindOf also accepts derived classes, so a list or panel of the program's own type
        // passes as its wxWidgets base.
        EXPECT_TRUE(member->IsKindOf(c.kind));
        EXPECT_EQ(member->GetParent(), c.parent(*frame));
    }
    EXPECT_EQ(frame->GetStatusBar(), probe(frame).status_bar());

    const long allocated[] = {
        PelkarFrame::ID_PANEL2,     PelkarFrame::ID_LISTCTRL1,  PelkarFrame::ID_BUTTON1,
        PelkarFrame::ID_SPLITTERWINDOW1, PelkarFrame::ID_CHECKBOX1, PelkarFrame::ID_STATUSBAR1,
        PelkarFrame::ID_MENU_QUIT,  PelkarFrame::ID_MENU_ABOUT, PelkarFrame::ID_TIMER_CONFIG,
        PelkarFrame::ID_TIMER_AGE,
    };
    // A set drops duplicates, so two controls, timers or menu items sharing an identifier make it
    // smaller. With the ten above and the two added below it must hold exactly twelve.
    std::set<long> distinct(std::begin(allocated), std::end(allocated));
    distinct.insert(PelkarFrame::ID_MENU_COPY);
    distinct.insert(PelkarFrame::ID_MENU_EDIT);
    EXPECT_EQ(distinct.size(), std::size(allocated) + 2);
    // Of the identifiers above only the difference from one another matters; these two are held to
    // their exact numbers.
    EXPECT_EQ(PelkarFrame::ID_MENU_COPY, 5032);
    EXPECT_EQ(PelkarFrame::ID_MENU_EDIT, 5030);
}

TEST_F(MainWindowTest, ControlsHaveTheirLabelsAndSettings)
{
    OpenWindow();
    EXPECT_EQ(probe(frame).quit_button()->GetLabel(), "Quit");
    EXPECT_EQ(probe(frame).keep_config_check()->GetLabel(), "Keep on config mode.");
    EXPECT_TRUE(probe(frame).keep_config_check()->IsChecked());
    EXPECT_FALSE(probe(frame).keep_config_check()->Is3State());

    wxListCtrl* list = probe(frame).list();
    EXPECT_TRUE(list->HasFlag(wxLC_REPORT));
    EXPECT_TRUE(list->HasFlag(wxLC_VRULES));
    EXPECT_FALSE(list->HasFlag(wxLC_HRULES));
    EXPECT_FALSE(list->HasFlag(wxLC_SINGLE_SEL));  // several rows can be copied at once
    EXPECT_EQ(list->GetItemCount(), 0);

    // It holds the list alone until View, Signal history splits it.
    EXPECT_FALSE(probe(frame).splitter()->IsSplit());
    EXPECT_EQ(probe(frame).splitter()->GetWindow1(), list);
    // A minimum above zero keeps the user from closing a pane by dragging the sash to the edge.
    EXPECT_EQ(probe(frame).splitter()->GetMinimumPaneSize(), 10);
    // Once split, both panes share a change in height equally: 100 pixels more give 50 to each.
    EXPECT_DOUBLE_EQ(probe(frame).splitter()->GetSashGravity(), 0.5);

    wxStatusBar* bar = probe(frame).status_bar();
    ASSERT_EQ(bar->GetFieldsCount(), 1);
    // In wxWidgets a negative width means a share of the free room, so the only field fills the
    // whole bar.
    EXPECT_EQ(bar->GetStatusWidth(0), -1);
    EXPECT_EQ(bar->GetStatusStyle(0), wxSB_NORMAL);
    EXPECT_FALSE(bar->HasFlag(wxSTB_SIZEGRIP));

    EXPECT_EQ(probe(frame).selected_row(), 0);
    EXPECT_EQ(probe(frame).record_count(), 0u);
    EXPECT_EQ(probe(frame).row_font().GetPointSize(), list->GetFont().GetPointSize()) << "the list's own font";
}

// Tab goes round the list, Quit and the check box, and nothing else: no
// stop shows nothing or does nothing.
TEST_F(MainWindowTest, EveryTabStopIsAControlThatShowsItsFocus)
{
    OpenWindow();
    wxListCtrl* list = probe(frame).list();
    // Starting on the list makes the first Tab land on Quit, which fixes the order expected below.
    list->SetFocus();
    gui_test::pump_for(100);
    wxUIActionSimulator input;
    std::vector<std::string> stops;
    // Six presses go round the three stops twice, which shows that focus wraps from the last
    // control to the first and that the second round is like the first.
    for (int press = 0; press < 6; ++press) {
        input.Char(WXK_TAB);
        gui_test::pump_for(100);
        const wxWindow* focus = wxWindow::FindFocus();
        // The list may give the focus to a child window that draws its rows; counting that as the
        // list keeps the name comparison independent of it.
        if (focus && focus->GetParent() == list)
            focus = list;
        // A press that leaves nothing focused is recorded too, so it shows up as a wrong entry in
        // the comparison and does not shift the later ones.
        stops.push_back(focus ? focus->GetName().ToStdString() : "(none)");
    }
    const std::vector<std::string> expected = {"ID_BUTTON1", "ID_CHECKBOX1", "ID_LISTCTRL1",
                                               "ID_BUTTON1", "ID_CHECKBOX1", "ID_LISTCTRL1"};
    EXPECT_EQ(stops, expected);
}

TEST_F(MainWindowTest, ListTakesAllExtraRoomAndTheButtonRowStaysBottomRight)
{
    OpenWindow();
    const wxSize list_before = probe(frame).list()->GetSize();
    const wxSize button_before = probe(frame).quit_button()->GetSize();
    const wxSize check_before = probe(frame).keep_config_check()->GetSize();
    constexpr int GROW_X = 200;
    constexpr int GROW_Y = 150;
    frame->SetClientSize(frame->GetClientSize() + wxSize(GROW_X, GROW_Y));
    // The list has to grow by exactly what the window grew, 200 across and 150 down. The new
    // layout comes with later events, hence the wait; a share going to the button row would leave
    // the list short and let the wait run out.
    EXPECT_TRUE(pump_until([&] { return probe(frame).list()->GetSize() == list_before + wxSize(GROW_X, GROW_Y); },
                           SHOW_TIMEOUT_MS))
        << "the list is " << probe(frame).list()->GetSize().x << " x " << probe(frame).list()->GetSize().y;
    EXPECT_EQ(probe(frame).quit_button()->GetSize(), button_before);
    EXPECT_EQ(probe(frame).keep_config_check()->GetSize(), check_before);
    // The row sits under the list, at the panel's right edge.
    const wxRect panel = probe(frame).panel()->GetClientRect();
    const wxRect list = probe(frame).list()->GetRect();
    const wxRect button = probe(frame).quit_button()->GetRect();
    const wxRect check = probe(frame).keep_config_check()->GetRect();
    EXPECT_GT(button.GetTop(), list.GetBottom());
    EXPECT_LT(button.GetRight(), check.GetLeft());
    // Allows up to 30 pixels for the border at the right edge, without tying the test to its exact
    // width.
    EXPECT_GT(check.GetRight(), panel.GetRight() - 30);
}

TEST_F(MainWindowTest, ListHasTheEightColumnsSizedToTheirHeaders)
{
    OpenWindow();
    const char* const headers[] = {"Nbr",      "Name", "Serial Number", "Intval/Bat Lev",
                                   "TX Level", "RSSI", "Packet Count",  "Rec"};
    wxListCtrl* list = probe(frame).list();
    ASSERT_EQ(list->GetColumnCount(), 8);
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(headers[column]);
        // The frame keeps header items of its own beside those in the control, so the text is
        // checked in both places.
        EXPECT_EQ(probe(frame).column_headers()[column].GetText(), headers[column]);
        wxListItem shown;
        // The mask names the fields that are wanted from GetColumn: the text and the alignment.
        shown.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        ASSERT_TRUE(list->GetColumn(column, shown));
        EXPECT_EQ(shown.GetText(), headers[column]);
        EXPECT_EQ(shown.GetAlign(), wxLIST_FORMAT_LEFT);
        // As wide as the header text plus the list's margins, not a default width.
        const int text_width = list->GetTextExtent(headers[column]).x;
        // Measured with the list's own font, so the range follows the desktop's settings: a header
        // 60 pixels wide allows a column of 60 to 100.
        EXPECT_GE(list->GetColumnWidth(column), text_width);
        EXPECT_LE(list->GetColumnWidth(column), text_width + 40);
    }
}

TEST_F(MainWindowTest, MenusHaveTheirItemsAcceleratorsAndHelpTexts)
{
    OpenWindow();
    // Positions count separators as well, which is why Quit is at 3 in the first menu, after the
    // separator at 2. An accel_key of 0 stands for an item without a shortcut.
    struct MenuCase {
        size_t menu;
        size_t position;
        const char* item_label;
        const char* help;
        long id;
        wxItemKind kind;
        int accel_flags;
        int accel_key;
    };
    const char* const menu_labels[] = {"&File", "&Edit", "&View", "&Help"};
    const MenuCase cases[] = {
        {0, 0, "&Save list as...	Ctrl+S", "Save the listed beacons as a CSV file", ReportFiles::ID_MENU_SAVE_LIST,
         wxITEM_NORMAL, wxACCEL_CTRL, 'S'},
        {0, 1, "&Record reports...	Ctrl+R", "Write every beacon report to a CSV file until chosen again",
         ReportFiles::ID_MENU_RECORD, wxITEM_CHECK, wxACCEL_CTRL, 'R'},
        {0, 3, "&Quit	Ctrl+Q", "Quit the application", PelkarFrame::ID_MENU_QUIT, wxITEM_NORMAL, wxACCEL_CTRL, 'Q'},
        {1, 0, "&Find	Ctrl+F", "List only the beacons whose name or serial number holds a text",
         PelkarFrame::ID_MENU_FIND, wxITEM_NORMAL, wxACCEL_CTRL, 'F'},
        {2, 0, "&Signal history	Ctrl+H", "Show the selected beacon's signal over the last minutes",
         SignalView::ID_MENU_SIGNAL_HISTORY, wxITEM_CHECK, wxACCEL_CTRL, 'H'},
        {2, 2, "Reset &layout", "Window size, sorting, column widths, panes and search as when first opened",
         LayoutMemory::ID_MENU_RESET_LAYOUT, wxITEM_NORMAL, 0, 0},
        {3, 0, "&About	F1", "Show info about this application", PelkarFrame::ID_MENU_ABOUT, wxITEM_NORMAL,
         wxACCEL_NORMAL, WXK_F1},
    };
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    // Must hold before the loops below, which use these indexes on the menu bar without checking
    // them again.
    ASSERT_EQ(bar->GetMenuCount(), std::size(menu_labels));
    for (size_t i = 0; i < std::size(menu_labels); ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), menu_labels[i]);
    EXPECT_EQ(bar->GetMenu(0)->FindItemByPosition(2)->GetKind(), wxITEM_SEPARATOR);
    EXPECT_EQ(bar->GetMenu(2)->FindItemByPosition(1)->GetKind(), wxITEM_SEPARATOR);
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.item_label);
        wxMenuItem* item = bar->GetMenu(c.menu)->FindItemByPosition(c.position);
        ASSERT_NE(item, nullptr);
        // GetItemLabel returns the label as it was set, with the ampersand of the mnemonic and the
        // tab before the shortcut, so both are compared too.
        EXPECT_EQ(item->GetItemLabel(), c.item_label);
        EXPECT_EQ(item->GetHelp(), c.help);
        EXPECT_EQ(item->GetId(), c.id);
        EXPECT_EQ(item->GetKind(), c.kind);
        // GetAccel returns a new object that the caller owns, or null when the label has no
        // shortcut; the unique_ptr frees it.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (c.accel_key == 0) {
            EXPECT_FALSE(accel);
            continue;
        }
        ASSERT_TRUE(accel);
        EXPECT_EQ(accel->GetFlags(), c.accel_flags);
        EXPECT_EQ(accel->GetKeyCode(), c.accel_key);
    }
}

// With no dongle and an empty list neither timer has work, so neither runs,
// whatever the check box says; the window wakes for nothing.
TEST_F(MainWindowTest, TimersBelongToTheWindowAndRestWithoutWork)
{
    OpenWindow();
    struct TimerCase {
        const char* name;
        // A reference, because a wxTimer cannot be copied and the check must see the running state
        // of the window's own timer.
        const wxTimer& timer;
        long id;
    };
    const TimerCase cases[] = {
        {"config_timer", probe(frame).config_timer(), PelkarFrame::ID_TIMER_CONFIG},
        {"age_timer", probe(frame).age_timer(), PelkarFrame::ID_TIMER_AGE},
    };
    // Waits until the link has reported that there is no dongle; before that, a resting timer
    // would not yet say anything about this state.
    ASSERT_TRUE(pump_until([&] { return StatusText() == NO_DONGLE_TEXT; }, STATUS_TIMEOUT_MS));
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.timer.IsRunning());
        EXPECT_EQ(c.timer.GetId(), c.id);
        // The cast turns the frame into the base class that GetOwner returns, so that both sides
        // compare as the same pointer type.
        EXPECT_EQ(c.timer.GetOwner(), static_cast<wxEvtHandler*>(frame.get()));
    }

    // The box starts checked, so two clicks take it to off and back to on, and the timer is looked
    // at in both states.
    for (int click = 0; click < 2; ++click) {
        const bool before = probe(frame).keep_config_check()->IsChecked();
        Click(probe(frame).keep_config_check());
        ASSERT_TRUE(pump_until([&] { return probe(frame).keep_config_check()->IsChecked() != before; },
                               SHOW_TIMEOUT_MS));
        // Gives a timer that the click might start the time to do so before it is checked.
        pump_for(50);
        EXPECT_FALSE(probe(frame).config_timer().IsRunning()) << "no dongle: nothing to send";
    }
}

TEST_F(MainWindowTest, StatusIsBlankUntilTheLinkTellsThenNotConnectedWithoutDongle)
{
    // Does not use OpenWindow, whose event pumping could let the first status arrive. No events
    // are run between the construction and the check for the empty text.
    frame = new PelkarFrame(nullptr, wxID_ANY);
    EXPECT_EQ(StatusText(), "");
    frame->Show();
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_DONGLE_TEXT; }, STATUS_TIMEOUT_MS))
        << "status text: " << StatusText();
}

TEST_F(MainWindowTest, StatusShowsAConnectedDongleAndItsLoss)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    // Plugged in before the window exists, so the time printed below covers building the window,
    // finding the dongle and connecting to it.
    std::shared_ptr<sim::Dongle> dongle = sim::plug();
    const double started = now_ms();
    OpenWindow();
    ASSERT_TRUE(pump_until([&] { return StatusText() == "Connected to rf-dongle"; }, CONNECT_TIMEOUT_MS))
        << "status text: " << StatusText();
    std::printf("[figure] start to \"Connected to rf-dongle\": %.0f ms\n", now_ms() - started);

    dongle->unplug();
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_DONGLE_TEXT; }, STATUS_TIMEOUT_MS));
    dongle->replug();
    EXPECT_TRUE(pump_until([&] { return StatusText() == "Connected to rf-dongle"; }, CONNECT_TIMEOUT_MS));

    const double closing = now_ms();
    frame->Close();
    // Waits here and not in TearDown so that the closing time can be printed; TearDown then finds
    // the reference null and has nothing left to close.
    EXPECT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    std::printf("[figure] close to window deleted, dongle connected: %.0f ms\n", now_ms() - closing);
#endif
}

// A dongle whose node this user may not open (no udev rule) is told apart
// from no dongle at all, and the text points to the cure.
TEST_F(MainWindowTest, StatusTellsADongleThatCannotBeOpenedFromNoDongle)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    std::shared_ptr<sim::Dongle> dongle = sim::plug();
    // Set before the window opens, so that the link's very first attempt is refused.
    dongle->deny_permission(true);
    OpenWindow();
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_PERMISSION_TEXT; }, CONNECT_TIMEOUT_MS))
        << "status text: " << StatusText();
    // It stays so while the link keeps trying.
    pump_for(1000);
    EXPECT_EQ(StatusText(), NO_PERMISSION_TEXT);

    // The rule installed (the node becomes usable): connected.
    dongle->deny_permission(false);
    EXPECT_TRUE(pump_until([&] { return StatusText() == CONNECTED_TEXT; }, CONNECT_TIMEOUT_MS));

    // Denied again, then unplugged: the permission text does not outlive the dongle.
    dongle->unplug();
    // Set while the dongle is unplugged: the refusal is in force, yet with no dongle present the
    // text must be the one for a missing dongle.
    dongle->deny_permission(true);
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_DONGLE_TEXT; }, STATUS_TIMEOUT_MS));
    // The denial is still set, so plugging in again leads back to the permission text and not to a
    // connection.
    dongle->replug();
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_PERMISSION_TEXT; }, CONNECT_TIMEOUT_MS));
    dongle->unplug();
    EXPECT_TRUE(pump_until([&] { return StatusText() == NO_DONGLE_TEXT; }, CONNECT_TIMEOUT_MS));
#endif
}

// A dongle that is plugged in but cannot be opened for another reason
// (busy, I/O error) is not taken for a missing one: the text names the
// system's reason, follows it when it changes, and gives way once the
// dongle opens.
TEST_F(MainWindowTest, StatusNamesWhyAPluggedInDongleCannotBeOpened)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    // Builds the expected text from strerror, so it follows the system's wording and language;
    // wxConvLibc decodes the bytes in the current locale's encoding.
    const auto open_failed_text = [](int error) {
        return "Not connected - the rf-dongle cannot be opened: " + wxString(std::strerror(error), wxConvLibc);
    };
    std::shared_ptr<sim::Dongle> dongle = sim::plug();
    dongle->fail_opens_with(EBUSY);
    OpenWindow();
    EXPECT_TRUE(pump_until([&] { return StatusText() == open_failed_text(EBUSY); }, CONNECT_TIMEOUT_MS))
        << "status text: " << StatusText();
    // The dongle stays plugged in, so the new text can only come from a later attempt to open it.
    dongle->fail_opens_with(EIO);
    EXPECT_TRUE(pump_until([&] { return StatusText() == open_failed_text(EIO); }, CONNECT_TIMEOUT_MS))
        << "status text: " << StatusText();
    // Zero ends the failures, and the next attempt connects without the dongle being plugged in
    // again.
    dongle->fail_opens_with(0);
    EXPECT_TRUE(pump_until([&] { return StatusText() == CONNECTED_TEXT; }, CONNECT_TIMEOUT_MS));
#endif
}

TEST_F(MainWindowTest, BeaconReportsFromAnotherThreadArriveByValueAndInOrder)
{
    OpenWindow();
    constexpr int REPORTS = 50;
    // Filled by the handler below, which runs on this thread while events are pumped, so it needs
    // no lock.
    std::vector<BeaconReportEvent::Report> seen;
    int events = 0;
    // Runs before the window's own handler, which takes the queue.
    frame->Bind(EVT_BEACON_REPORT, [&](BeaconReportEvent& event) {
        ++events;
        EXPECT_EQ(event.GetId(), wxID_ANY);
        // A copy of what is queued at this moment, taken while the reports are still there.
        const std::vector<BeaconReportEvent::Report> queued = probe(frame).queued_reports();
        seen.insert(seen.end(), queued.begin(), queued.end());
        // Passes the event on to the window's own handler, which empties the queue. Without it no
        // report would be applied, and the next event would find the same ones again and count
        // them twice.
        event.Skip();
    });
    // Reports of no known kind (byte 1 is 0), so the table leaves them alone.
    const auto report_byte = [](int report, size_t k) -> uint8_t {
        // Gives each report its own pattern, so a lost, repeated or swapped one is noticed: byte 2
        // of report 3 is 3 * 7 + 2 = 23. Larger sums wrap at 256, so byte 0 of report 49 is 343 -
        // 256 = 87.
        return k == 1 ? 0 : static_cast<uint8_t>(report * 7 + k);
    };
    BeaconReportSink* sink = frame.get();
    // The thread uses this function's variables by reference, so it has to be joined before they
    // go out of scope.
    std::thread reader([&] {
        uint8_t buffer[BEACON_REPORT_SIZE];
        for (int report = 0; report < REPORTS; ++report) {
            for (size_t k = 0; k < BEACON_REPORT_SIZE; ++k)
                buffer[k] = report_byte(report, k);
            sink->PostBeaconReport(buffer);
            std::memset(buffer, 0xEE, sizeof buffer);  // the caller's buffer is gone after the call
        }
    });
    // Joined before any event is run, so posting must not wait for the window's thread: if it did,
    // both threads would block here.
    reader.join();
    ASSERT_TRUE(pump_until([&] { return seen.size() >= REPORTS; }, STATUS_TIMEOUT_MS));
    // The wait above ends at the fiftieth report; this extra time lets a surplus one arrive, which
    // the exact count below would then catch.
    pump_for(100);
    ASSERT_EQ(seen.size(), static_cast<size_t>(REPORTS));
    // Reports of an unknown kind are counted as applied too, although they add no row.
    EXPECT_EQ(probe(frame).reports_applied(), static_cast<uint64_t>(REPORTS));
    // Reports queued while an event is on its way ride with it.
    EXPECT_GE(events, 1);
    EXPECT_LE(events, REPORTS);
    // Compares by position, so the order of arrival is checked together with the contents.
    for (int report = 0; report < REPORTS; ++report) {
        SCOPED_TRACE(report);
        for (size_t k = 0; k < BEACON_REPORT_SIZE; ++k)
            ASSERT_EQ(seen[report][k], report_byte(report, k)) << "byte " << k;
    }
}

// ---- The ways to quit, each ending with the window deleted.

enum class QuitWay { QuitButtonClick, AltF4Key, FileMenuByKeyboard, FileMenuByMouse };

// The name also becomes part of the test's own name, where googletest allows only letters, digits
// and underscores.
struct QuitCase {
    const char* name;
    QuitWay way;
};

// googletest finds this by argument-dependent lookup and uses it in its messages; without it, a
// case would be printed as raw bytes.
void PrintTo(const QuitCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuitTest : public MainWindowTest, public testing::WithParamInterface<QuitCase> {
protected:
    // Only starts the quitting and does not wait for the window to go. A failed ASSERT leaves just
    // this method, and the test then goes on to its own wait.
    void Perform(QuitWay way)
    {
        wxUIActionSimulator input;
        bool menu_open = false;
        frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
            menu_open = true;
            e.Skip();
        });
        // Without a window manager the keyboard goes where the pointer is.
        input.MouseMove(centre_on_screen(probe(frame).list()));
        pump_for(50);
        switch (way) {
        case QuitWay::QuitButtonClick:
            Click(probe(frame).quit_button());
            break;
        case QuitWay::AltF4Key:
            input.Char(WXK_F4, wxMOD_ALT);
            break;
        case QuitWay::FileMenuByKeyboard:
            input.Char('f', wxMOD_ALT);  // the menu's mnemonic opens it
            // The next key must not be sent before the menu is open, or it would go to the window
            // behind it and choose nothing.
            ASSERT_TRUE(pump_until([&] { return menu_open; }, SHOW_TIMEOUT_MS)) << "the File menu did not open";
            input.Char('q');             // Quit's own mnemonic
            break;
        case QuitWay::FileMenuByMouse: {
            const wxRect bar = frame->GetMenuBar()->GetScreenRect();
            // Fifteen pixels in from the bar's left edge lies on its first title, File, at half
            // the bar's height: a bar at y 100 that is 24 high gives y 112.
            const wxPoint file_title(bar.x + 15, bar.y + bar.height / 2);
            input.MouseMove(file_title);
            pump_for(50);
            input.MouseClick();
            ASSERT_TRUE(pump_until([&] { return menu_open; }, SHOW_TIMEOUT_MS)) << "the File menu did not open";
            // Quit, under Save list as, Record reports and a separator: about
            // three menu-bar heights below the title.
            input.MouseMove(file_title + wxPoint(10, 3 * bar.height));
            // Lets the menu follow the pointer and highlight the item before the click chooses it.
            pump_for(50);
            input.MouseClick();
            break;
        }
        }
    }
};

TEST_P(QuitTest, EndsWithTheWindowDeleted)
{
    OpenWindow();
    const double started = now_ms();
    Perform(GetParam().way);
    // A way that has no effect shows up here, when the time runs out with the window still there;
    // TearDown then destroys it.
    ASSERT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    std::printf("[figure] quit (%s) to window deleted, no dongle: %.0f ms\n", GetParam().name,
                now_ms() - started);
}

// Each way runs as a test of its own with a fresh window, and the function at the end names it
// after its case, such as Ways/QuitTest.EndsWithTheWindowDeleted/AltF4Key, where the default would
// be a number.
INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         testing::Values(QuitCase{"QuitButtonClick", QuitWay::QuitButtonClick},
                                         QuitCase{"AltF4Key", QuitWay::AltF4Key},
                                         QuitCase{"FileMenuByKeyboard", QuitWay::FileMenuByKeyboard},
                                         QuitCase{"FileMenuByMouse", QuitWay::FileMenuByMouse}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
