// View, Signal history: the pane under the list that shows the selected
// beacon's signal. Opened and closed by its menu item and its key, it
// follows the selection, collapses to its title on a double click, comes
// back as it was left in the next run, and redraws a few times a second
// however fast the reports come. Driven with real keys and clicks.
#include "tests/gui/beacon_window_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include <wx/config.h>
#include <wx/display.h>

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr uint32_t NEAR_SERIAL = 1234;
constexpr uint32_t FAR_SERIAL = 5678;

class SignalPaneTest : public BeaconWindowTest {
protected:
    SignalView& View() const { return probe(frame).signal_view(); }
    SignalPane& Pane() const { return View().Pane(); }
    wxSplitterWindow& Splitter() const { return *probe(frame).splitter(); }
    wxString Title() const { return Pane().title->Text(); }

    // The pane's height as the splitter gives it.
    int PaneHeight() const { return Pane().GetSize().y; }

    // Keys go where the pointer is without a window manager: over the list.
    void KeyToWindow(int key, int modifiers = wxMOD_NONE)
    {
        MoveTo(List().GetScreenRect().GetPosition() + wxPoint(List().GetSize().x / 2, List().GetSize().y / 2));
        input.Char(key, modifiers);
    }

    bool WaitOpen(bool open) const
    {
        return pump_until([&] { return Splitter().IsSplit() == open && Pane().IsShown() == open; },
                          INPUT_TIMEOUT_MS);
    }

    wxMenuItem* MenuItem() const { return frame->GetMenuBar()->FindItem(SignalView::ID_MENU_SIGNAL_HISTORY); }

    void DoubleClickTitle()
    {
        // Far enough from the last double click not to make a triple one:
        // at the gap a single click needs, the first press of a second
        // double click was still taken for the third of the first.
        const double wait = last_double_click_ms + 3 * DOUBLE_CLICK_GAP_MS - gui_test::now_ms();
        if (wait > 0)
            pump_for(static_cast<int>(wait));
        last_double_click_ms = gui_test::now_ms();
        const wxRect title = Pane().title->GetScreenRect();
        MoveTo(wxPoint(title.x + title.width / 2, title.y + title.height / 2));
        input.MouseDblClick();
        pump_for(SETTLE_MS);
    }

    double last_double_click_ms = 0;

    // The beacon's reports, one at a time as a beacon sends them.
    void HearOnce(uint32_t serial, const char* name, int8_t rssi)
    {
        PostAndApply({interval_report(serial, name, 15, 0, rssi)});
    }
};

TEST_F(SignalPaneTest, MenuItemAndItsKeyOpenAndCloseThePaneUnderTheList)
{
    OpenWindow();
    wxMenuItem* item = MenuItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabel(), "&Signal history\tCtrl+H");
    EXPECT_TRUE(item->IsCheckable());
    EXPECT_FALSE(Splitter().IsSplit()) << "closed by default";
    EXPECT_EQ(Splitter().GetWindow1(), &List());

    struct Step {
        const char* how;
        bool open_after;
    };
    const Step steps[] = {{"Ctrl+H", true}, {"Ctrl+H", false}, {"View menu", true}, {"View menu", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.how << (step.open_after ? " opens" : " closes"));
        if (std::string(step.how) == "Ctrl+H") {
            KeyToWindow('H', wxMOD_CONTROL);
        } else {
            bool menu_open = false;
            const auto opened = [&](wxMenuEvent& e) {
                menu_open = true;
                e.Skip();
            };
            frame->Bind(wxEVT_MENU_OPEN, opened);
            KeyToWindow('v', wxMOD_ALT);  // the View menu's mnemonic
            ASSERT_TRUE(pump_until([&] { return menu_open; }, INPUT_TIMEOUT_MS)) << "the View menu did not open";
            input.Char('s');  // the item's own mnemonic
            frame->Unbind(wxEVT_MENU_OPEN, opened);
        }
        ASSERT_TRUE(WaitOpen(step.open_after));
        EXPECT_EQ(MenuItem()->IsChecked(), step.open_after);
        EXPECT_EQ(Splitter().GetWindow1(), &List()) << "the list stays on top";
        if (step.open_after) {
            EXPECT_EQ(Splitter().GetSplitMode(), wxSPLIT_HORIZONTAL);
            EXPECT_EQ(Splitter().GetWindow2(), &Pane());
            EXPECT_GT(List().GetScreenRect().GetBottom(), 0);
            EXPECT_LT(List().GetScreenRect().GetBottom(), Pane().GetScreenRect().GetTop()) << "under the list";
            // Nothing selected: the pane says what to do, and no timer runs.
            EXPECT_EQ(Title(), "Signal history");
            EXPECT_EQ(Pane().plot->Message(), "Select a beacon to see its signal");
            EXPECT_FALSE(Pane().TimerSet());
        }
        pump_for(SETTLE_MS);
    }
}

TEST_F(SignalPaneTest, ShowsTheSelectedBeaconsFiguresAndFollowsTheSelection)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    std::shared_ptr<sim::Dongle> dongle = sim::plug();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    // Known reports through the dongle, as the beacons send them.
    const auto send = [&](uint32_t serial, const char* name, int8_t rssi) {
        const Report report = interval_report(serial, name, 15, 0, rssi);
        // Byte by byte into reserved room: GCC 12 takes an insert after a
        // one-byte list for a write past its end (a false -Warray-bounds).
        std::vector<uint8_t> payload;
        payload.reserve(1 + report.size());
        payload.push_back(FRAME_BEACON_REPORT);
        for (const uint8_t byte : report)
            payload.push_back(byte);
        const uint64_t applied = probe(frame).reports_applied();
        dongle->inject_frame(payload);
        ASSERT_TRUE(pump_until([&] { return probe(frame).reports_applied() > applied; }, ROWS_TIMEOUT_MS));
    };
    for (const int8_t rssi : {-71, -64, -58})
        send(NEAR_SERIAL, "BEACON01", rssi);
    for (const int8_t rssi : {-40, -50})
        send(FAR_SERIAL, "", rssi);

    KeyToWindow('H', wxMOD_CONTROL);
    ASSERT_TRUE(WaitOpen(true));

    struct Case {
        uint32_t serial;
        const char* title_start;
    };
    const Case cases[] = {
        {NEAR_SERIAL, "Signal of BEACON01 (serial 00001234): min -71, mean -64, max -58 dBm; last heard at "},
        {FAR_SERIAL, "Signal of serial 00005678: min -50, mean -45, max -40 dBm; last heard at "},
        {NEAR_SERIAL, "Signal of BEACON01 (serial 00001234): min -71, mean -64, max -58 dBm; last heard at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ClickRow(RowOfSerial(c.serial));
        ASSERT_TRUE(pump_until([&] { return Title().StartsWith(c.title_start); }, INPUT_TIMEOUT_MS)) << Title();
        // The clock time of the last report, then the interval.
        EXPECT_TRUE(Title().Matches("*; last heard at ??:??:??, every 15 s")) << Title();
        EXPECT_TRUE(Pane().plot->Message().empty()) << "the plot shows the trace";
    }
    // A new report moves the figures.
    send(NEAR_SERIAL, "BEACON01", -50);
    EXPECT_TRUE(pump_until([&] { return Title().Contains("min -71, mean -61, max -50 dBm"); }, INPUT_TIMEOUT_MS))
        << Title();

    // Ctrl-click takes the row out of the selection: nothing to show.
    ClickRow(RowOfSerial(NEAR_SERIAL), true);
    ASSERT_TRUE(pump_until([&] { return Title() == "Signal history"; }, INPUT_TIMEOUT_MS)) << Title();
    EXPECT_EQ(Pane().plot->Message(), "Select a beacon to see its signal");
    EXPECT_FALSE(Pane().TimerSet()) << "nothing shown: no timer";
#endif
}

// Opened at the window's first size, the pane takes no rows from the list:
// the window grows by the pane's height, and gives it back when the pane
// closes. At the first width the title keeps every figure, the reports
// missed included, in a shorter wording. A window as high as the screen
// does not grow past it.
TEST_F(SignalPaneTest, OpeningThePaneGrowsTheWindowAndTheTitleKeepsItsFigures)
{
    struct HeightCase {
        const char* what;
        bool screen_high;
    };
    for (const HeightCase c : {HeightCase{"first size", false}, HeightCase{"as high as the screen", true}}) {
        SCOPED_TRACE(c.what);
        OpenWindow();
        probe(frame).age_timer().Stop();
        const wxRect area = wxDisplay(frame.get()).GetClientArea();
        if (c.screen_high) {
            frame->SetSize(wxRect(area.x, area.y, frame->GetSize().x, area.height));
            ASSERT_TRUE(pump_until([&] { return frame->GetSize().y == area.height; }, INPUT_TIMEOUT_MS));
        }
        // A beacon that sends every second and is heard again after a pause:
        // reports missed. Others fill the list.
        PostAndApply({interval_report(NEAR_SERIAL, "BEACON01", 1, 0, -60)});
        pump_for(2600);
        std::vector<Report> reports{interval_report(NEAR_SERIAL, "BEACON01", 1, 0, -62)};
        for (uint32_t i = 0; i < 12; ++i)
            reports.push_back(interval_report(7000 + i, "FILL", 15, 0, -70));
        PostAndApply(reports);
        ClickRow(RowOfSerial(NEAR_SERIAL));
        const wxSize size_before = frame->GetSize();
        const int rows_before = List().GetCountPerPage();

        KeyToWindow('H', wxMOD_CONTROL);
        ASSERT_TRUE(WaitOpen(true));
        ASSERT_TRUE(pump_until([&] { return Title().Contains("missed"); }, INPUT_TIMEOUT_MS)) << Title();
        const wxString shown = Pane().title->ShownText();
        std::printf("[figure] %s: window %dx%d -> %dx%d, list rows %d -> %d, title \"%s\"\n", c.what,
                    size_before.x, size_before.y, frame->GetSize().x, frame->GetSize().y, rows_before,
                    List().GetCountPerPage(), shown.utf8_str().data());
        for (const char* figure : {"min -62", "mean -61", "max -60 dBm", "every 1 s", " missed"})
            EXPECT_TRUE(shown.Contains(figure)) << figure << " in " << shown;
        EXPECT_FALSE(shown.Contains(wxString::FromUTF8("\xE2\x80\xA6"))) << "nothing cut: " << shown;
        EXPECT_LE(frame->GetRect().GetBottom(), area.GetBottom()) << "within the screen";
        if (c.screen_high) {
            EXPECT_EQ(frame->GetSize(), size_before) << "no room to grow";
        } else {
            EXPECT_GT(frame->GetSize().y, size_before.y) << "the window made room";
            EXPECT_GE(List().GetCountPerPage(), rows_before) << "the list keeps its rows";
            EXPECT_GE(PaneHeight(), Pane().CollapsedHeight() * 4) << "room for the plot";
        }

        KeyToWindow('H', wxMOD_CONTROL);
        ASSERT_TRUE(WaitOpen(false));
        EXPECT_TRUE(pump_until([&] { return frame->GetSize() == size_before; }, INPUT_TIMEOUT_MS))
            << "the room is given back: " << frame->GetSize().y << " for " << size_before.y;
        frame->Destroy();
        ASSERT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
        delete wxConfigBase::Set(nullptr);
    }
}

TEST_F(SignalPaneTest, DoubleClickOnTheTitleCollapsesThePaneAndExpandsItAgain)
{
    OpenWindow();
    KeyToWindow('H', wxMOD_CONTROL);
    ASSERT_TRUE(WaitOpen(true));
    pump_for(SETTLE_MS);
    const int expanded = PaneHeight();
    const int list_expanded = List().GetSize().y;
    ASSERT_GT(expanded, 2 * Pane().CollapsedHeight());

    DoubleClickTitle();
    ASSERT_TRUE(pump_until([&] { return PaneHeight() == Pane().CollapsedHeight(); }, INPUT_TIMEOUT_MS))
        << "pane " << PaneHeight() << ", title " << Pane().CollapsedHeight();
    EXPECT_TRUE(View().IsCollapsed());
    EXPECT_EQ(List().GetSize().y, list_expanded + expanded - Pane().CollapsedHeight()) << "the list takes the room";
    EXPECT_TRUE(Pane().title->IsShownOnScreen());

    // A taller window leaves a collapsed pane at its title.
    frame->SetClientSize(frame->GetClientSize() + wxSize(0, 100));
    ASSERT_TRUE(pump_until([&] { return List().GetSize().y >= list_expanded + 100; }, INPUT_TIMEOUT_MS));
    EXPECT_EQ(PaneHeight(), Pane().CollapsedHeight());
    frame->SetClientSize(frame->GetClientSize() - wxSize(0, 100));
    pump_for(SETTLE_MS);

    DoubleClickTitle();
    ASSERT_TRUE(pump_until([&] { return PaneHeight() == expanded; }, INPUT_TIMEOUT_MS))
        << "pane " << PaneHeight() << ", was " << expanded;
    EXPECT_FALSE(View().IsCollapsed());
    EXPECT_EQ(List().GetSize().y, list_expanded);
}

// Each window with a report stream of its selected beacon, pane open and
// closed: the pane draws at most four times a second for new data, and
// not at all while closed.
TEST_F(SignalPaneTest, RedrawsStayFewUnderAFastReportStream)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    HearOnce(NEAR_SERIAL, "BEACON01", -60);
    ClickRow(0);
    constexpr int STREAM_MS = 2000;
    constexpr int REPORTS_PER_PUMP = 10;  // with 10 ms pumps: about 1000 reports a second
    const auto stream = [&] {
        const double start = gui_test::now_ms();
        int8_t rssi = -60;
        while (gui_test::now_ms() - start < STREAM_MS) {
            for (int i = 0; i < REPORTS_PER_PUMP; ++i)
                Post(interval_report(NEAR_SERIAL, "BEACON01", 15, 0, rssi = static_cast<int8_t>(rssi == -60 ? -70 : -60)));
            pump_for(10);
        }
        pump_for(SETTLE_MS);
        return (gui_test::now_ms() - start) / 1000.0;
    };

    uint64_t paints = Pane().plot->Paints();
    const uint64_t applied_closed = probe(frame).reports_applied();
    stream();
    EXPECT_EQ(Pane().plot->Paints(), paints) << "a closed pane draws nothing";
    EXPECT_FALSE(Pane().TimerSet());
    ASSERT_GT(probe(frame).reports_applied() - applied_closed, 500u) << "the stream ran";

    KeyToWindow('H', wxMOD_CONTROL);
    ASSERT_TRUE(WaitOpen(true));
    ASSERT_TRUE(pump_until([&] { return Title().StartsWith("Signal of BEACON01"); }, INPUT_TIMEOUT_MS)) << Title();
    pump_for(SETTLE_MS);
    paints = Pane().plot->Paints();
    const uint64_t applied = probe(frame).reports_applied();
    const double seconds = stream();
    const uint64_t drawn = Pane().plot->Paints() - paints;
    const uint64_t reports = probe(frame).reports_applied() - applied;
    std::printf("[figure] %llu reports in %.1f s, the pane drew %llu times\n", static_cast<unsigned long long>(reports),
                seconds, static_cast<unsigned long long>(drawn));
    ASSERT_GT(reports, 500u);
    // Four a second, one more for the redraw at the start and one for the
    // rationed redraw of the stream's last reports.
    EXPECT_LE(drawn, static_cast<uint64_t>(4 * std::ceil(seconds) + 2));
    EXPECT_GE(drawn, 2u) << "the pane kept up with the data";
    EXPECT_TRUE(Title().StartsWith("Signal of BEACON01 (serial 00001234): min -70, mean -6")) << Title();
}

class SignalPaneMemoryTest : public SignalPaneTest {
protected:
    void SetUp() override
    {
        SignalPaneTest::SetUp();
        ASSERT_FALSE(config.path.empty()) << "no configuration folder of the test's own";
    }

    // Drags the sash between list and pane by `dy` pixels, as a person does.
    void DragSash(int dy)
    {
        const wxRect list = List().GetScreenRect();
        const wxPoint sash(list.x + list.width / 2, list.GetBottom() + 1 + Splitter().GetSashSize() / 2);
        MoveTo(sash);
        input.MouseDown();
        pump_for(50);
        for (int step = 1; step <= 4; ++step)
            MoveTo(sash + wxPoint(0, dy * step / 4));
        input.MouseUp();
        pump_for(SETTLE_MS);
    }

    bool SearchBarShows(const wxString& text) const
    {
        return probe(frame).search_bar()->IsShown() && probe(frame).search_bar()->box->GetValue() == text;
    }

    // Made before SetUp, gone after TearDown has closed the window.
    PrivateConfigFolder config;
};

TEST_F(SignalPaneMemoryTest, PaneItsHeightAndTheSearchComeBackAndResetLayoutForgetsThem)
{
    OpenWindow();
    const int first_list_height = List().GetSize().y;
    KeyToWindow('H', wxMOD_CONTROL);
    ASSERT_TRUE(WaitOpen(true));
    pump_for(SETTLE_MS);
    const int opened = PaneHeight();
    DragSash(-40);
    ASSERT_TRUE(pump_until([&] { return PaneHeight() == opened + 40; }, INPUT_TIMEOUT_MS))
        << "pane " << PaneHeight() << ", opened at " << opened;
    KeyToWindow('F', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return probe(frame).search_bar()->IsShown(); }, INPUT_TIMEOUT_MS));
    input.Text("beac");
    ASSERT_TRUE(pump_until([&] { return SearchBarShows("beac"); }, INPUT_TIMEOUT_MS));
    CloseAndForget();

    OpenWindow();
    EXPECT_TRUE(Splitter().IsSplit());
    EXPECT_TRUE(MenuItem()->IsChecked());
    EXPECT_EQ(PaneHeight(), opened + 40);
    EXPECT_TRUE(SearchBarShows("beac"));
    // The search is in force: a beacon that does not match gets no row.
    HearOnce(NEAR_SERIAL, "BEACON01", -60);
    HearOnce(FAR_SERIAL, "OTHER", -60);
    EXPECT_EQ(List().GetItemCount(), 1);
    // Collapsed is kept too; the search bar closed keeps its text.
    DoubleClickTitle();
    ASSERT_TRUE(pump_until([&] { return View().IsCollapsed(); }, INPUT_TIMEOUT_MS));
    probe(frame).search_bar()->box->SetFocus();
    input.Char(WXK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return !probe(frame).search_bar()->IsShown(); }, INPUT_TIMEOUT_MS));
    CloseAndForget();

    OpenWindow();
    EXPECT_TRUE(Splitter().IsSplit());
    EXPECT_TRUE(View().IsCollapsed());
    EXPECT_EQ(PaneHeight(), Pane().CollapsedHeight());
    EXPECT_FALSE(probe(frame).search_bar()->IsShown());
    EXPECT_EQ(probe(frame).search_bar()->box->GetValue(), "beac") << "Ctrl+F brings the last text back";
    DoubleClickTitle();
    EXPECT_TRUE(pump_until([&] { return PaneHeight() == opened + 40; }, INPUT_TIMEOUT_MS))
        << "expanded to the height it had: " << PaneHeight();

    wxCommandEvent reset(wxEVT_MENU, LayoutMemory::ID_MENU_RESET_LAYOUT);
    frame->ProcessWindowEvent(reset);
    pump_for(SETTLE_MS);
    EXPECT_FALSE(Splitter().IsSplit());
    EXPECT_FALSE(MenuItem()->IsChecked());
    EXPECT_EQ(probe(frame).search_bar()->box->GetValue(), "");
    CloseAndForget();

    OpenWindow();
    EXPECT_FALSE(Splitter().IsSplit());
    EXPECT_FALSE(probe(frame).search_bar()->IsShown());
    EXPECT_EQ(probe(frame).search_bar()->box->GetValue(), "");
    EXPECT_EQ(List().GetSize().y, first_list_height);
    // Opened again, the pane takes its first height.
    KeyToWindow('H', wxMOD_CONTROL);
    ASSERT_TRUE(WaitOpen(true));
    EXPECT_TRUE(pump_until([&] { return PaneHeight() == opened; }, INPUT_TIMEOUT_MS)) << "pane " << PaneHeight();
}

}  // namespace
