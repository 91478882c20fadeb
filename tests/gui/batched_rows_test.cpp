// Reports that arrive in bursts are applied together and the rows written
// once: the list must look exactly as if each report had been applied,
// sorted and every row rewritten on its own.
#include "tests/gui/beacon_window_support.h"

#include <string>
#include <vector>

#include "core/table/beacon_sort.h"
#include "core/table/beacon_table.h"
#include "core/table/row_text.h"
#include "tests/gui/drawn_row.h"

namespace {

using namespace beacon_window;

// What one list row shows.
struct Shown {
    std::vector<std::wstring> cells;
    RgbColour colour;
    bool bold;

    friend bool operator==(const Shown&, const Shown&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    for (const std::wstring& cell : shown.cells)
        out << wxString(cell).utf8_str().data() << " | ";
    return out << "rgb " << int(shown.colour.red) << "," << int(shown.colour.green) << ","
               << int(shown.colour.blue) << (shown.bold ? " bold" : " normal");
}

// The literal rule, from the toolkit-free table functions: each report is
// applied, sorted and every row rewritten.
struct LiteralList {
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 0;
    std::vector<Shown> rows;

    void apply(const Report& report)
    {
        if (apply_beacon_report(records, record_count, report.data()).outcome == ReportOutcome::APPENDED)
            rows.emplace_back();
        sort_beacons(records, record_count);
        for (uint32_t i = 0; i < record_count; ++i) {
            const auto cells = beacon_row_cells(records[i]);
            rows[i] = Shown{{cells.begin(), cells.end()}, beacon_row_colour(records[i]), beacon_row_bold(records[i])};
        }
    }
};

class BatchedRowsTest : public BeaconWindowTest {
protected:
    std::vector<Shown> Screen() const
    {
        std::vector<Shown> rows;
        for (int row = 0; row < List().GetItemCount(); ++row) {
            Shown shown;
            for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
                shown.cells.push_back(Cell(row, column).ToStdWstring());
            // The colour's meaning: the window picks each meaning's shade
            // for the theme.
            const wxColour colour = List().GetItemTextColour(row);
            const auto palette = probe(frame).row_palette();
            shown.colour = colour == palette[0]   ? ROW_FRESH_COLOUR
                           : colour == palette[1] ? ROW_FADING_COLOUR
                           : colour == palette[2] ? ROW_STALE_COLOUR
                                                  : RgbColour{colour.Red(), colour.Green(), colour.Blue()};
            shown.bold = List().GetItemFont(row).GetWeight() == wxFONTWEIGHT_BOLD;
            rows.push_back(shown);
        }
        return rows;
    }

    void SortBy(int column)
    {
        wxListEvent click(wxEVT_LIST_COL_CLICK, probe(frame).list()->GetId());
        click.m_col = column;
        probe(frame).list()->GetEventHandler()->ProcessEvent(click);
    }
};

Report WithRssi(Report report, int8_t rssi)
{
    report[report[1] == REPORT_KIND_INTERVAL ? 18 : 17] = static_cast<uint8_t>(rssi);
    return report;
}

TEST_F(BatchedRowsTest, EachBurstShowsWhatTheReportByReportRewriteShows)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);  // the literal model does not age
    // Sorted by RSSI: many equal keys, whose order only the sort after each
    // report decides.
    SortBy(COLUMN_RSSI);
    LiteralList literal;

    auto beacon = [](uint32_t i, int8_t rssi) {
        return i % 3 ? interval_report(500 + i, "INTVL" + std::to_string(i), 10 + i, 0, rssi)
                     : battery_report(500 + i, "BATT" + std::to_string(i), 30, 0, rssi);
    };
    std::vector<std::vector<Report>> bursts;
    // Appends in one burst, with equal RSSIs.
    bursts.push_back({});
    for (uint32_t i = 0; i < 12; ++i)
        bursts.back().push_back(beacon(i, static_cast<int8_t>(-50 - (i % 3) * 10)));
    // Updates that move equal keys about, mixed with appends.
    bursts.push_back({WithRssi(beacon(4, 0), -50), WithRssi(beacon(1, 0), -70), beacon(12, -50),
                      WithRssi(beacon(0, 0), -50), beacon(13, -60), WithRssi(beacon(4, 0), -60)});
    // A beacon changes kind both ways; a report of no known kind.
    Report unknown = beacon(2, -50);
    unknown[1] = 5;
    bursts.push_back({battery_report(501, "INTVL1", 28, 0, -60), interval_report(500, "BATT0", 40, 0, -60),
                      unknown, WithRssi(beacon(7, 0), -40)});
    // Filling the table, then a 31st beacon and a listed one while it is full.
    bursts.push_back({});
    for (uint32_t i = 14; i < MAX_BEACONS; ++i)
        bursts.back().push_back(beacon(i, static_cast<int8_t>(-40 - (i % 4) * 10)));
    bursts.push_back({beacon(99, -30), WithRssi(beacon(5, 0), -30), WithRssi(beacon(6, 0), -30)});
    // One report alone.
    bursts.push_back({WithRssi(beacon(9, 0), -90)});

    for (size_t b = 0; b < bursts.size(); ++b) {
        SCOPED_TRACE("burst " + std::to_string(b));
        for (const Report& r : bursts[b])
            literal.apply(r);
        const uint64_t events_before = probe(frame).reports_applied();
        PostAndApply(bursts[b]);
        ASSERT_EQ(probe(frame).reports_applied() - events_before, bursts[b].size());
        EXPECT_EQ(probe(frame).record_count(), literal.record_count);
        const std::vector<Shown> screen = Screen();
        ASSERT_EQ(screen.size(), literal.rows.size());
        for (size_t row = 0; row < screen.size(); ++row)
            EXPECT_EQ(screen[row], literal.rows[row]) << "row " << row;
    }
    EXPECT_EQ(probe(frame).record_count(), MAX_BEACONS);
}

TEST_F(BatchedRowsTest, RewritesTouchOnlyWhatChanged)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    const Report ALPHA = interval_report(100, "ALPHA", 10, 0, -40);
    const Report BRAVO = interval_report(200, "BRAVO", 10, 0, -50);
    const Report CHARLIE = interval_report(300, "CHARLIE", 10, 0, -60);
    PostAndApply({ALPHA, BRAVO, CHARLIE});
    struct Case {
        const char* what;
        Report report;
        uint64_t cells, fonts, colours, rows;
    };
    const Case cases[] = {
        // Packet count only (sorted by number, the order stays).
        {"same settings again", BRAVO, 1, 0, 0, 1},
        {"new RSSI", WithRssi(BRAVO, -55), 2, 0, 0, 1},
        // Interval text, RSSI, packet count and the font weight.
        {"battery report", battery_report(200, "BRAVO", 30, 0, -55), 2, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PelkarFrame::RowWrites before = probe(frame).row_writes();
        PostAndApply({c.report});
        EXPECT_EQ(probe(frame).row_writes().cells - before.cells, c.cells);
        EXPECT_EQ(probe(frame).row_writes().fonts - before.fonts, c.fonts);
        EXPECT_EQ(probe(frame).row_writes().colours - before.colours, c.colours);
        EXPECT_EQ(probe(frame).row_writes().rows - before.rows, c.rows) << "only the changed row is repainted";
    }
    // Fading writes the mark and the colour of each row, nothing else.
    const PelkarFrame::RowWrites before = probe(frame).row_writes();
    for (uint32_t tick = 0; tick < AGE_FADING_TICKS; ++tick)
        probe(frame).age_beacons();
    EXPECT_EQ(probe(frame).row_writes().cells - before.cells, 3u);
    EXPECT_EQ(probe(frame).row_writes().fonts - before.fonts, 0u);
    EXPECT_EQ(probe(frame).row_writes().colours - before.colours, 3u);
    EXPECT_EQ(probe(frame).row_writes().rows - before.rows, 3u);
}

// The window as it is on the screen, pixel by pixel.
std::vector<uint32_t> GrabFromScreen(const wxWindow& window)
{
    return drawn_row::ScreenPixels(window.GetScreenRect());
}

bool SamePixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    return !a.empty() && a == b;
}

// The screen once drawing has finished: two reads in a row agree (a slow
// machine may take a while to paint; a row that was never asked to repaint
// stays as it was and settles at once).
std::vector<uint32_t> GrabSettled(const wxWindow& window)
{
    constexpr int READ_GAP_MS = 150;
    constexpr int MOST_READS = 40;
    gui_test::pump_for(SETTLE_MS);
    std::vector<uint32_t> last = GrabFromScreen(window);
    for (int read = 0; read < MOST_READS; ++read) {
        gui_test::pump_for(READ_GAP_MS);
        std::vector<uint32_t> now = GrabFromScreen(window);
        if (SamePixels(now, last))
            break;
        last = std::move(now);
    }
    return last;
}

// Rows are repainted only where they changed: after each step the screen
// must hold exactly what a repaint of the whole list draws.
TEST_F(BatchedRowsTest, ScreenMatchesAFullRepaintAfterEveryChange)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    const Report ALPHA = interval_report(100, "ALPHA", 10, 0, -40);
    const Report BRAVO = battery_report(200, "BRAVO", 30, 0, -50);
    const Report CHARLIE = interval_report(300, "CHARLIE", 10, 0, -60);
    struct Step {
        const char* what;
        std::vector<Report> reports;
        uint32_t age_ticks;
    };
    const Step steps[] = {
        {"three rows appear", {ALPHA, BRAVO, CHARLIE}, 0},
        {"packet counts and an RSSI", {ALPHA, WithRssi(CHARLIE, -45)}, 0},
        {"a kind change, so the weight changes", {battery_report(100, "ALPHA", 31, 0, -40)}, 0},
        {"marks fade and turn blue", {}, AGE_FADING_TICKS},
        {"one beacon heard again turns red", {BRAVO}, 0},
        {"a new beacon, the columns widen", {interval_report(4000000000u, "WWWWWWWW", 999, 4, -99)}, 0},
    };
    std::vector<uint32_t> previous = GrabFromScreen(List());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.reports.empty())
            PostAndApply(step.reports);
        for (uint32_t tick = 0; tick < step.age_ticks; ++tick)
            probe(frame).age_beacons();
        const std::vector<uint32_t> shown = GrabSettled(List());
        EXPECT_FALSE(SamePixels(shown, previous)) << "the step changed nothing on screen";
        List().Refresh();
        const std::vector<uint32_t> repainted = GrabSettled(List());
        EXPECT_TRUE(SamePixels(shown, repainted));
        previous = repainted;
    }
}

TEST_F(BatchedRowsTest, ColumnsFitBoldNames)
{
    OpenWindow();
    const Report wide = interval_report(4242, "WWWWWWWW", 10, 0, -40);
    PostAndApply({battery_report(100, "iiii", 30, 0, -40), wide});
    wxFont bold = probe(frame).row_font();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    int width = 0;
    int height = 0;
    List().GetTextExtent("WWWWWWWW", &width, &height, nullptr, nullptr, &bold);
    EXPECT_GE(List().GetColumnWidth(COLUMN_NAME), width + PelkarFrame::COLUMN_TEXT_MARGIN);
}

TEST_F(BatchedRowsTest, WindowDyingWithReportsQueuedFreesThem)
{
    OpenWindow();
    for (uint32_t i = 0; i < 200; ++i)
        Post(interval_report(700 + i % 40, "Q", 10, 0, -40));
    // Closed before any of them was handled; TearDown waits for the end.
    frame->Destroy();
    EXPECT_TRUE(gui_test::pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
}

}  // namespace
