// How long since a beacon was heard, as the window tells it: each row's
// tooltip (when it was last heard, how often it sends, whether it is lost),
// the lost rows' own look, readable on light and dark themes, and the notice
// above the list while the dongle is unplugged.
#include "tests/gui/beacon_window_support.h"
#include "tests/gui/drawn_row.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/datetime.h>

#include "core/table/beacon_silence.h"
#include "core/table/beacon_table.h"
#include "gui/list_rows_window.h"

using namespace beacon_window;
using drawn_row::DrawnRow;
using drawn_row::GrabRow;
using drawn_row::Rgb;
using gui_test::now_ms;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

const Report QUARTER = interval_report(15, "QUARTER", 15, 0, -50);  // sends every 15 s
const Report QUICK = interval_report(1, "QUICK", 1, 0, -55);          // every second
const Report BATTERY = battery_report(30, "BATTERY", 33, 0, -60);

class LastHeardTest : public BeaconWindowTest {
protected:
    void Age(uint32_t ticks)
    {
        for (uint32_t t = 0; t < ticks; ++t)
            probe(frame).age_beacons();
        pump_for(50);
    }

    // The tooltip of the rows the pointer is over, as the list holds it.
    wxString Tooltip() const { return ListRowsWindow(&List())->GetToolTipText(); }

    // Rests the pointer on the row of `serial` and reads its tooltip.
    wxString HoverRowOf(uint32_t serial)
    {
        const int row = RowOfSerial(serial);
        EXPECT_GE(row, 0) << serial;
        if (row < 0)
            return {};
        MoveTo(RowPoint(row));
        // A second small step, as a hand never holds still: the tooltip
        // follows motion over the rows.
        MoveTo(RowPoint(row, ROW_CLICK_X + 5));
        return Tooltip();
    }

    bool Italic(int row) const { return List().GetItemFont(row).GetStyle() == wxFONTSTYLE_ITALIC; }

    // The row shows no live values: italic, in the not-live grey.
    bool LooksNotLive(uint32_t serial) const
    {
        const int row = RowOfSerial(serial);
        return row >= 0 && Italic(row) && List().GetItemTextColour(row) == probe(frame).not_live_colour();
    }

    bool LooksLive(uint32_t serial) const
    {
        const int row = RowOfSerial(serial);
        return row >= 0 && !Italic(row) && List().GetItemTextColour(row) != probe(frame).not_live_colour();
    }
};

// "Last heard N seconds ago, at HH:MM:SS" for a silence of `silence_ms`
// read between `before` and `after`: the clock may tick over meanwhile.
void ExpectLastHeardLine(const wxString& tooltip, unsigned seconds, double silence_ms, const wxDateTime& before,
                         const wxDateTime& after)
{
    const wxString first_line = tooltip.BeforeFirst('\n');
    const wxString early =
        wxString::Format("Last heard %u %s ago, at %s", seconds, seconds == 1 ? "second" : "seconds",
                         (before - wxTimeSpan::Milliseconds(static_cast<long>(silence_ms))).FormatISOTime());
    const wxString late =
        wxString::Format("Last heard %u %s ago, at %s", seconds, seconds == 1 ? "second" : "seconds",
                         (after - wxTimeSpan::Milliseconds(static_cast<long>(silence_ms))).FormatISOTime());
    EXPECT_TRUE(first_line == early || first_line == late) << first_line << " | expected " << early;
}

// The pointer resting on a row shows when that beacon was last heard and how
// often it sends; moving to another row shows that row's, and beside the
// rows there is no tooltip.
TEST_F(LastHeardTest, TooltipTellsWhenTheRowUnderThePointerWasLastHeard)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    PostAndApply({QUARTER});
    Age(123);  // 12.3 s
    PostAndApply({BATTERY});
    ASSERT_EQ(List().GetItemCount(), 2);

    struct Case {
        uint32_t serial;
        unsigned seconds;
        double silence_ms;
        const char* interval_line;
    };
    const Case cases[] = {
        {15, 12, 12300, "Sends every 15 seconds"},
        {30, 0, 0, "Sends battery reports: no sending interval is known, so it is never shown as lost"},
        {15, 12, 12300, "Sends every 15 seconds"},  // and back again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const wxDateTime before = wxDateTime::Now();
        const wxString tooltip = HoverRowOf(c.serial);
        const wxDateTime after = wxDateTime::Now();
        std::printf("[figure] tooltip of %u: %s\n", c.serial, tooltip.utf8_str().data());
        ExpectLastHeardLine(tooltip, c.seconds, c.silence_ms, before, after);
        EXPECT_EQ(tooltip.AfterFirst('\n'), c.interval_line) << "no more lines: neither lost nor from before";
    }

    // Below the last row: the list's empty part has no tooltip.
    wxRect last;
    ASSERT_TRUE(List().GetItemRect(1, last));
    MoveTo(List().ClientToScreen(wxPoint(last.x + ROW_CLICK_X, last.GetBottom() + 3 * last.height)));
    EXPECT_EQ(Tooltip(), "");
}

// An interval beacon becomes lost in the ageing tick that completes three of
// its intervals of silence, not a tick earlier: its row turns italic in the
// theme's grey and its tooltip says so. Its next report makes it live again.
// A battery beacon tells no interval and is never lost.
TEST_F(LastHeardTest, BeaconSilentForThreeIntervalsIsDrawnLostUntilItsNextReport)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    PostAndApply({QUICK, BATTERY});
    ClearSelection();
    const uint32_t lost_at = LOST_AFTER_INTERVALS * 1 * AGE_TICKS_PER_SECOND;

    Age(lost_at - 1);
    EXPECT_TRUE(LooksLive(1)) << "a tick short of three intervals";
    EXPECT_EQ(HoverRowOf(1).Find("Lost"), wxNOT_FOUND);

    Age(1);
    EXPECT_TRUE(LooksNotLive(1));
    EXPECT_EQ(List().GetItemFont(RowOfSerial(1)).GetWeight(), wxFONTWEIGHT_BOLD) << "still an interval beacon";
    EXPECT_EQ(Cell(RowOfSerial(1), COLUMN_MARK), " ") << "the mark column as it was";
    const wxString lost_tooltip = HoverRowOf(1);
    std::printf("[figure] tooltip of a lost row: %s\n", lost_tooltip.utf8_str().data());
    EXPECT_TRUE(lost_tooltip.EndsWith("\nLost: not heard for 3 of its intervals")) << lost_tooltip;
    EXPECT_TRUE(LooksLive(30)) << "a battery beacon is never lost";

    Age(100);
    EXPECT_TRUE(LooksLive(30));
    EXPECT_TRUE(LooksNotLive(1));

    PostAndApply({QUICK});
    EXPECT_TRUE(LooksLive(1)) << "heard again";
    EXPECT_EQ(List().GetItemTextColour(RowOfSerial(1)), probe(frame).row_palette()[0]) << "fresh";
    EXPECT_EQ(HoverRowOf(1).Find("Lost"), wxNOT_FOUND);
}

// With nothing but the window's own timer: the moment a silent beacon
// becomes lost is one the ageing timer wakes for, long before the beacon
// would be removed (nothing else changes its row in between).
TEST_F(LastHeardTest, WindowWakesForTheMomentABeaconIsLost)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    constexpr int LOST_TIMEOUT_MS = 12000;      // removal comes 20 s after its last report
    constexpr double NOT_LOST_BEFORE_MS = 2500;  // three intervals of 1 s, less the last report's age
    auto dongle = sim::plug();
    sim::BeaconSpec quick = sim_beacon(1, "QUICK", REPORT_KIND_INTERVAL, -55, 200);
    quick.interval_s = 1;
    dongle->add_beacon(quick);
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(1));
    ClearSelection();

    dongle->set_beacon_silent(1, true);
    const double silenced = now_ms();
    ASSERT_TRUE(pump_until([&] { return LooksNotLive(1); }, LOST_TIMEOUT_MS));
    const double lost = now_ms() - silenced;
    std::printf("[figure] silence to the row drawn lost (3 x 1 s interval): %.0f ms\n", lost);
    EXPECT_GT(lost, NOT_LOST_BEFORE_MS);
    EXPECT_EQ(List().GetItemCount(), 1) << "lost, still listed";

    dongle->set_beacon_silent(1, false);
    EXPECT_TRUE(pump_until([&] { return LooksLive(1); }, ROWS_TIMEOUT_MS));
#endif
}

// Lost rows as drawn under the desktop's theme (the tests run once under the
// light theme and once under GTK_THEME=Adwaita:dark): a grey of their own,
// neither the fresh red nor the fading blue, italic, and readable at 4.5:1.
TEST_F(LastHeardTest, LostRowsAreReadableOnTheThemesBackground)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    PostAndApply({QUICK, QUARTER});
    Age(LOST_AFTER_INTERVALS * AGE_TICKS_PER_SECOND + 5);  // QUICK lost, QUARTER settled
    PostAndApply({BATTERY});
    ClearSelection();
    List().Refresh();
    pump_for(SETTLE_MS);
    ASSERT_TRUE(LooksNotLive(1));
    EXPECT_NE(probe(frame).not_live_colour(), probe(frame).row_palette()[2]) << "not the settled rows' colour";

    const char* theme = std::getenv("GTK_THEME");
    const int row = RowOfSerial(1);
    const DrawnRow drawn = GrabRow(List(), row);
    const double ratio = contrast_ratio(Rgb(drawn.text), Rgb(drawn.background));
    std::printf("[figure] theme %s, lost row: text %s on %s, %.2f:1\n", theme ? theme : "(desktop's)",
                drawn.text.GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data(),
                drawn.background.GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data(), ratio);
    EXPECT_GE(ratio, READABLE_CONTRAST);
    // Grey: no channel stands out as the fresh red or the fading blue do.
    const wxColour grey = probe(frame).not_live_colour();
    const int spread = std::max({grey.Red(), grey.Green(), grey.Blue()}) -
                       std::min({grey.Red(), grey.Green(), grey.Blue()});
    EXPECT_LT(spread, 60) << grey.GetAsString(wxC2S_HTML_SYNTAX);
    EXPECT_TRUE(Italic(row));
}

// Unplugging the dongle while beacons are listed puts a notice above the
// list saying when, and draws every row as not live; the status bar keeps
// its own text. Plugged in again, the notice goes and each row is live
// again with its beacon's next report.
TEST_F(LastHeardTest, UnplugShowsTheNoticeAndTheRowsAsFromBeforeUntilTheDongleIsBack)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    constexpr int NOTICE_TIMEOUT_MS = 5000;
    auto dongle = sim::plug();
    dongle->add_beacon(sim_beacon(1, "ALPHA", REPORT_KIND_INTERVAL, -50, 300));
    dongle->add_beacon(sim_beacon(2, "BRAVO", REPORT_KIND_BATTERY, -60, 300, 100));
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(2));
    ClearSelection();
    const DongleLostNotice& notice = probe(frame).dongle_notice();
    EXPECT_FALSE(notice.Shown());
    EXPECT_TRUE(LooksLive(1));

    const wxDateTime before = wxDateTime::Now();
    dongle->unplug();
    ASSERT_TRUE(pump_until([&] { return notice.Shown() && notice.Message().Contains("unplugged"); },
                           NOTICE_TIMEOUT_MS));
    const wxDateTime after = wxDateTime::Now();
    std::printf("[figure] notice: %s\n", notice.Message().utf8_str().data());
    const wxString early = "The dongle was unplugged at " + before.FormatISOTime() +
                           ": the values below are from before.";
    const wxString late = "The dongle was unplugged at " + after.FormatISOTime() +
                          ": the values below are from before.";
    EXPECT_TRUE(notice.Message() == early || notice.Message() == late) << notice.Message();
    EXPECT_TRUE(notice.Window()->IsShownOnScreen());
    // The list sits in the splitter, whose child GTK places anew on its
    // next layout pass: its place on screen follows a moment later.
    EXPECT_TRUE(pump_until(
        [&] { return notice.Window()->GetScreenRect().GetBottom() <= List().GetScreenRect().GetTop(); },
        INPUT_TIMEOUT_MS))
        << "above the list";
    EXPECT_TRUE(pump_until([&] { return probe(frame).status_bar()->GetStatusText(0) ==
                                        "Not connected - plug in the rf-dongle"; },
                           NOTICE_TIMEOUT_MS))
        << "the status bar says what it always said";
    for (const uint32_t serial : {1u, 2u}) {
        SCOPED_TRACE(serial);
        EXPECT_TRUE(LooksNotLive(serial)) << "a battery beacon's row too";
        EXPECT_TRUE(HoverRowOf(serial).EndsWith("\nNot heard since the dongle was lost")) << Tooltip();
    }

    dongle->replug();
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(pump_until([&] { return !notice.Shown(); }, NOTICE_TIMEOUT_MS));
    EXPECT_TRUE(pump_until([&] { return LooksLive(1) && LooksLive(2); }, ROWS_TIMEOUT_MS))
        << "live again with their next reports";
#endif
}

}  // namespace
