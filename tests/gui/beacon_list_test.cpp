// The beacon list in the main window as a person sees it: rows for the
// beacons heard, their colours and fonts, fading and removal, sorting by a
// header click, the pop-up menu, Copy to the clipboard, and the About box.
#include "tests/gui/beacon_window_support.h"
#include "tests/gui/drawn_row.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/msgdlg.h>

#include "core/table/beacon_sort.h"
#include "core/table/contrast.h"
#include "core/table/row_text.h"

using namespace beacon_window;
using drawn_row::DrawnRow;
using drawn_row::GrabRow;
using drawn_row::Rgb;
using gui_test::now_ms;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

// The meaning of a row's colour: fresh red, fading blue, settled the
// theme's text colour; each readable on the list's background whatever the
// theme (the exact shade is chosen from it).
enum class Meaning { FRESH, FADING, SETTLED };

// `dominant` stands out from the two other channels.
bool Dominant(int dominant, int other1, int other2)
{
    constexpr int MARGIN = 60;
    return dominant > other1 + MARGIN && dominant > other2 + MARGIN;
}

void ExpectMeaning(const wxColour& colour, const wxColour& background, Meaning meaning)
{
    const double ratio = contrast_ratio(Rgb(colour), Rgb(background));
    EXPECT_GE(ratio, READABLE_CONTRAST) << colour.GetAsString(wxC2S_HTML_SYNTAX) << " on "
                                        << background.GetAsString(wxC2S_HTML_SYNTAX);
    if (meaning == Meaning::FRESH) {
        EXPECT_TRUE(Dominant(colour.Red(), colour.Green(), colour.Blue())) << colour.GetAsString(wxC2S_HTML_SYNTAX);
    }
    if (meaning == Meaning::FADING) {
        EXPECT_TRUE(Dominant(colour.Blue(), colour.Red(), colour.Green())) << colour.GetAsString(wxC2S_HTML_SYNTAX);
    }
}

// ---- Rows from the simulated dongle ----------------------------------------

class BeaconListTest : public BeaconWindowTest {};

TEST_F(BeaconListTest, RowsShowTheReportedBeaconsInTheirColoursAndFonts)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    auto dongle = sim::plug();
    sim::BeaconSpec interval = sim_beacon(1234, "BEACON01", REPORT_KIND_INTERVAL, -59, 300, 0);
    interval.interval_s = 60;
    interval.tx_level = 0;
    // Latin-1 bytes: "Küche".
    sim::BeaconSpec battery = sim_beacon(5678, "K\xFC" "che", REPORT_KIND_BATTERY, -47, 300, 150);
    battery.battery_tenths = 33;
    battery.tx_level = -5;
    dongle->add_beacon(interval);
    dongle->add_beacon(battery);
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(2));

    struct RowCase {
        uint32_t serial;
        const wchar_t* cells[BEACON_COLUMN_COUNT];  // null: not fixed (the packet count grows)
        wxFontWeight weight;
    };
    const RowCase cases[] = {
        {1234, {L"1", L"BEACON01", L"00001234", L"60s/----", L"0", L"-59", nullptr, L"+"}, wxFONTWEIGHT_BOLD},
        {5678, {L"2", L"K\u00FCche", L"00005678", L"----/3.3V", L"-5", L"-47", nullptr, L"+"},
         wxFONTWEIGHT_NORMAL},
    };
    // Both rows are read at one instant on the GUI thread, so list and table agree.
    for (size_t expected_row = 0; expected_row < std::size(cases); ++expected_row) {
        const RowCase& c = cases[expected_row];
        SCOPED_TRACE(c.serial);
        const int row = RowOfSerial(c.serial);
        ASSERT_EQ(row, static_cast<int>(expected_row)) << "sorted by arrival";
        const BeaconRecord& record = probe(frame).records()[row];
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column) {
            SCOPED_TRACE(column);
            EXPECT_EQ(Cell(row, column), wxString(beacon_cell_text(record, column)));
            if (c.cells[column]) {
                EXPECT_EQ(Cell(row, column), wxString(c.cells[column]));
            }
        }
        EXPECT_GE(record.packet_count, 1u);
        ExpectMeaning(List().GetItemTextColour(row), List().GetBackgroundColour(), Meaning::FRESH);
        const wxFont font = List().GetItemFont(row);
        ASSERT_TRUE(font.IsOk());
        EXPECT_EQ(font.GetWeight(), c.weight);
        EXPECT_EQ(font.GetPointSize(), List().GetFont().GetPointSize()) << "the list's own font size";
    }
    // Inserting the rows widened the columns to their contents.
    EXPECT_GE(List().GetColumnWidth(COLUMN_NAME), List().GetTextExtent("BEACON01").x);
    EXPECT_GE(List().GetColumnWidth(COLUMN_INTERVAL_BATTERY), List().GetTextExtent("----/3.3V").x);
#endif
}

TEST_F(BeaconListTest, SilentBeaconFadesBlueThenBlackAndIsRemoved)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    constexpr int FADE_TIMEOUT_MS = 10000;
    constexpr int REMOVAL_TIMEOUT_MS = 45000;  // removed after 22 s of silence (twice its 10 s and 2 s)
    constexpr double REMOVAL_NOT_BEFORE_MS = 15000;
    auto dongle = sim::plug();
    dongle->add_beacon(sim_beacon(77, "LONELY", REPORT_KIND_INTERVAL, -70, 200));
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(1));
    ASSERT_TRUE(pump_until([&] { return Cell(0, COLUMN_MARK) == "+"; }, ROWS_TIMEOUT_MS));

    dongle->set_beacon_silent(77, true);
    const double silenced = now_ms();
    struct Stage {
        const char* mark;
        Meaning meaning;
    };
    const Stage stages[] = {{"-", Meaning::FADING}, {" ", Meaning::SETTLED}};
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.mark);
        ASSERT_TRUE(pump_until([&] { return Cell(0, COLUMN_MARK) == stage.mark; }, FADE_TIMEOUT_MS));
        ExpectMeaning(List().GetItemTextColour(0), List().GetBackgroundColour(), stage.meaning);
        EXPECT_EQ(List().GetItemFont(0).GetWeight(), wxFONTWEIGHT_BOLD) << "fading keeps the font";
        std::printf("[figure] silence to mark \"%s\": %.0f ms\n", stage.mark, now_ms() - silenced);
    }
    ASSERT_TRUE(pump_until([&] { return List().GetItemCount() == 0; }, REMOVAL_TIMEOUT_MS));
    const double removed = now_ms() - silenced;
    std::printf("[figure] silence to removal of a lone beacon: %.0f ms\n", removed);
    EXPECT_GT(removed, REMOVAL_NOT_BEFORE_MS);
    EXPECT_EQ(probe(frame).record_count(), 0u);
#endif
}

// ---- Rows from posted reports ---------------------------------------------

// Three beacons, arriving in this order (numbers 1, 2, 3).
const Report CHARLIE = interval_report(300, "CHARLIE", 10, 0, -80);
const Report ALPHA = battery_report(100, "ALPHA", 30, 0, -40);
const Report BRAVO = interval_report(200, "BRAVO", 20, 0, -60);

class PostedRowsTest : public BeaconWindowTest {
protected:
    void OpenWithThreeBeacons()
    {
        OpenWindow();
        PostAndApply({CHARLIE, ALPHA, BRAVO});
        ASSERT_EQ(List().GetItemCount(), 3);
    }

    std::vector<wxString> Column(int column) const
    {
        std::vector<wxString> texts;
        for (int row = 0; row < List().GetItemCount(); ++row)
            texts.push_back(Cell(row, column));
        return texts;
    }

    // Every row shows the record at its position.
    void ExpectRowsMatchRecords() const
    {
        ASSERT_EQ(List().GetItemCount(), static_cast<int>(probe(frame).record_count()));
        for (int row = 0; row < List().GetItemCount(); ++row)
            for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
                EXPECT_EQ(Cell(row, column), wxString(beacon_cell_text(probe(frame).records()[row], column)))
                    << "row " << row << " column " << column;
    }
};

TEST_F(PostedRowsTest, HeaderClicksSortAndReverseAndColourTheHeaders)
{
    constexpr int WIDE_CLIENT_WIDTH = 900;
    OpenWithThreeBeacons();
    const wxColour clicked(12, 0, 0);
    const wxColour previous(11, 0, 0);
    struct Step {
        int column;
        bool right_click;  // the column's right click does the same as a left click
        std::vector<wxString> names;
        int sort_column;
        int sort_reversed;
        int previous_column;  // its header turned almost black 11; -1: none
        bool arrow_up;        // the sorted column's arrow: smallest first
    };
    const Step steps[] = {
        {COLUMN_RSSI, false, {"ALPHA", "BRAVO", "CHARLIE"}, COLUMN_RSSI, 0, COLUMN_NUMBER, false},  // strongest first
        {COLUMN_RSSI, true, {"CHARLIE", "BRAVO", "ALPHA"}, COLUMN_RSSI, 1, -1, true},
        {COLUMN_NAME, false, {"ALPHA", "BRAVO", "CHARLIE"}, COLUMN_NAME, 0, COLUMN_RSSI, true},
        {COLUMN_MARK, false, {"ALPHA", "BRAVO", "CHARLIE"}, COLUMN_NAME, 0, -1, true},  // "Rec" sorts nothing
        {COLUMN_NUMBER, false, {"CHARLIE", "ALPHA", "BRAVO"}, COLUMN_NUMBER, 0, COLUMN_NAME, true},
        {COLUMN_NUMBER, false, {"BRAVO", "ALPHA", "CHARLIE"}, COLUMN_NUMBER, 1, -1, false},  // newest first
    };
    ASSERT_EQ(Column(COLUMN_NAME), (std::vector<wxString>{"CHARLIE", "ALPHA", "BRAVO"})) << "arrival order";
    EXPECT_EQ(List().GetSortIndicator(), COLUMN_NUMBER) << "the arrow shows the sort from the start";
    EXPECT_TRUE(List().IsAscendingSortIndicator());
    // Wide enough for every header: "Rec" lies beyond the first view once rows widened the columns.
    frame->SetClientSize(WIDE_CLIENT_WIDTH, frame->GetClientSize().y);
    ASSERT_TRUE(pump_until([&] { return frame->GetClientSize().x == WIDE_CLIENT_WIDTH; }, SHOW_TIMEOUT_MS));
    int headers_seen = 0;
    probe(frame).list()->Bind(wxEVT_LIST_COL_CLICK, [&](wxListEvent& e) { ++headers_seen; e.Skip(); });
    probe(frame).list()->Bind(wxEVT_LIST_COL_RIGHT_CLICK, [&](wxListEvent& e) { ++headers_seen; e.Skip(); });
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "click on column " << step.column << (step.right_click ? " (right)" : ""));
        std::vector<wxColour> colours_before;
        for (const wxListItem& header : probe(frame).column_headers())
            colours_before.push_back(header.GetTextColour());

        const int seen_before = headers_seen;
        ClickAt(HeaderPoint(step.column), step.right_click ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
        ASSERT_TRUE(pump_until([&] { return headers_seen > seen_before; }, INPUT_TIMEOUT_MS))
            << "the click did not reach the header";

        EXPECT_EQ(Column(COLUMN_NAME), step.names);
        EXPECT_EQ(sort_column, step.sort_column);
        EXPECT_EQ(sort_reversed, step.sort_reversed);
        EXPECT_EQ(List().GetSortIndicator(), step.sort_column);
        EXPECT_EQ(List().IsAscendingSortIndicator(), step.arrow_up);
        ExpectRowsMatchRecords();
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column) {
            const wxColour now = probe(frame).column_headers()[column].GetTextColour();
            if (step.column == COLUMN_MARK)
                EXPECT_EQ(now, colours_before[column]) << "column " << column;
            else if (column == step.column)
                EXPECT_EQ(now, clicked) << "column " << column;
            else if (column == step.previous_column)
                EXPECT_EQ(now, previous) << "column " << column;
            else
                EXPECT_EQ(now, colours_before[column]) << "column " << column;
        }
    }
}


// Fresh, fading and settled rows, as drawn under the desktop's theme (the
// tests run once under the light theme and once under GTK_THEME=Adwaita:dark):
// each one's text reaches 4.5:1 on its background, in its meaning's hue.
TEST_F(PostedRowsTest, EveryRowIsReadableOnTheThemesBackground)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    const auto age = [&](int ticks) {
        for (int t = 0; t < ticks; ++t)
            probe(frame).age_beacons();
    };
    PostAndApply({interval_report(3, "SETTLED", 10, 0, -40)});
    age(static_cast<int>(AGE_STALE_TICKS) + 5);
    PostAndApply({battery_report(2, "FADING", 30, 0, -50)});
    age(static_cast<int>(AGE_FADING_TICKS) + 2);
    PostAndApply({interval_report(1, "FRESH", 10, 0, -60)});
    ASSERT_EQ(List().GetItemCount(), 3);
    ClearSelection();
    List().Refresh();
    pump_for(SETTLE_MS);
    const char* theme = std::getenv("GTK_THEME");
    std::printf("[figure] theme %s, list background %s\n", theme ? theme : "(desktop's)",
                List().GetBackgroundColour().GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data());
    struct RowCase {
        uint32_t serial;
        Meaning meaning;
    };
    for (const RowCase c : {RowCase{1, Meaning::FRESH}, RowCase{2, Meaning::FADING}, RowCase{3, Meaning::SETTLED}}) {
        SCOPED_TRACE(c.serial);
        const int row = RowOfSerial(c.serial);
        ASSERT_GE(row, 0);
        const DrawnRow drawn = GrabRow(List(), row);
        std::printf("[figure] row %s: text %s on %s, %.2f:1\n", Cell(row, COLUMN_NAME).utf8_str().data(),
                    drawn.text.GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data(),
                    drawn.background.GetAsString(wxC2S_HTML_SYNTAX).utf8_str().data(),
                    contrast_ratio(Rgb(drawn.text), Rgb(drawn.background)));
        ExpectMeaning(drawn.text, drawn.background, c.meaning);
    }
}

// A rename widens a column too narrow for the new name; a column whose edge
// the user dragged keeps its width when a new beacon is heard.
TEST_F(PostedRowsTest, ColumnWidthsFollowRenamesAndKeepWhatTheUserSet)
{
    OpenWindow();
    probe(frame).set_ageing_paused(true);
    PostAndApply({interval_report(7, "A", 10, 0, -50)});
    const int narrow = List().GetColumnWidth(COLUMN_NAME);
    PostAndApply({interval_report(7, "WWWWWWWW", 10, 0, -50)});
    wxFont bold = List().GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    int text_width = 0;
    int text_height = 0;
    List().GetTextExtent("WWWWWWWW", &text_width, &text_height, nullptr, nullptr, &bold);
    EXPECT_GE(List().GetColumnWidth(COLUMN_NAME), text_width) << "renamed, the name fits (it was " << narrow << ")";

    // The user drags the Name column's right edge 60 pixels further right.
    wxPoint edge = HeaderPoint(COLUMN_NAME);
    edge.x += List().GetColumnWidth(COLUMN_NAME) - List().GetColumnWidth(COLUMN_NAME) / 2 - 1;
    const int before_drag = List().GetColumnWidth(COLUMN_NAME);
    MoveTo(edge);
    input.MouseDown();
    pump_for(50);
    for (int step = 1; step <= 6; ++step) {
        input.MouseMove(edge + wxPoint(10 * step, 0));
        pump_for(30);
    }
    input.MouseUp();
    pump_until([&] { return List().GetColumnWidth(COLUMN_NAME) > before_drag + 30; }, SHOW_TIMEOUT_MS);
    const int dragged = List().GetColumnWidth(COLUMN_NAME);
    ASSERT_GT(dragged, before_drag + 30) << "the drag did not reach the column's edge";

    // A new beacon, and another rename: the user's width stays.
    PostAndApply({interval_report(8, "B", 10, 0, -50)});
    EXPECT_EQ(List().GetColumnWidth(COLUMN_NAME), dragged);
    PostAndApply({interval_report(8, "BBBBBBBB", 10, 0, -50)});
    EXPECT_EQ(List().GetColumnWidth(COLUMN_NAME), dragged);
}

TEST_F(PostedRowsTest, ReportOfNoKnownKindLeavesEveryRowAsItWas)
{
    OpenWithThreeBeacons();
    probe(frame).set_ageing_paused(true);  // no fading while we count writes
    const PelkarFrame::RowWrites before = probe(frame).row_writes();
    Report unknown = BRAVO;
    unknown[1] = 5;
    PostAndApply({unknown});
    EXPECT_EQ(probe(frame).record_count(), 3u);
    EXPECT_EQ(Column(COLUMN_NAME), (std::vector<wxString>{"CHARLIE", "ALPHA", "BRAVO"}));
    ExpectRowsMatchRecords();
    // The re-sort changed nothing, so nothing is written.
    EXPECT_EQ(probe(frame).row_writes().cells, before.cells);
    EXPECT_EQ(probe(frame).row_writes().fonts, before.fonts);
    EXPECT_EQ(probe(frame).row_writes().colours, before.colours);
}

TEST_F(PostedRowsTest, PopUpMenuOffersEditOnlyForOneSelectedIntervalBeacon)
{
    OpenWithThreeBeacons();
    // Rows: 0 CHARLIE (interval), 1 ALPHA (battery), 2 BRAVO (interval).
    struct Click {
        int row;
        bool add;  // with Ctrl
    };
    struct MenuCase {
        const char* what;
        std::vector<Click> clicks;
        int force_selected_row;  // -1: leave it as the clicks set it
        std::vector<long> selected;
        bool edit;
    };
    const MenuCase cases[] = {
        {"one interval row", {{0, false}}, -1, {0}, true},
        {"one battery row", {{1, false}}, -1, {1}, false},
        {"two rows", {{0, false}, {2, true}}, -1, {0, 2}, false},
        // The row still selected counts, not the row last selected (a battery
        // beacon taken out of the selection again).
        {"interval row selected, battery row last selected", {{0, false}, {1, true}, {1, true}}, -1, {0}, true},
        {"battery row selected, interval row last selected", {{1, false}, {2, true}, {2, true}}, -1, {1}, false},
        {"remembered row beyond the table", {{0, false}}, 5, {0}, true},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSelection();
        for (const Click& click : c.clicks)
            ClickRow(click.row, click.add);
        if (c.force_selected_row >= 0)
            probe(frame).set_selected_row(c.force_selected_row);
        ASSERT_EQ(SelectedRows(), c.selected);

        const std::unique_ptr<wxMenu> menu = probe(frame).build_list_menu();
        ASSERT_EQ(menu->GetMenuItemCount(), c.edit ? 2u : 1u);
        const wxMenuItem* copy = menu->FindItemByPosition(0);
        EXPECT_EQ(copy->GetId(), 5032);
        EXPECT_EQ(copy->GetItemLabel(), "Copy");
        EXPECT_EQ(copy->GetKind(), wxITEM_NORMAL);
        if (c.edit) {
            const wxMenuItem* edit = menu->FindItemByPosition(1);
            EXPECT_EQ(edit->GetId(), 5030);
            EXPECT_EQ(edit->GetItemLabel(), "Edit");
        }
    }
}

// ---- Copy ---------------------------------------------------------------------

TEST_F(PostedRowsTest, CopyPutsTheSelectedRowsOnTheClipboard)
{
    OpenWindow();
    const std::vector<Report> reports = {
        interval_report(1234, "BEACON01", 60, 0, -59),
        battery_report(5678, "K\xFC" "che", 33, -5, -47),  // Latin-1 bytes: "Küche"
        battery_report(42, "EMPTY", 0, 5, -90),             // a battery byte of 0
    };
    PostAndApply(reports);
    // Each row as copied, for a packet count shown left-aligned in 9 places.
    const auto row_text = [](int row, const wxString& packets) {
        const wxString rows[] = {
            L"1   \tBEACON01   \t00001234   \t60s/----   \t0   \t-59   \t   \t",
            L"2   \tK\u00FCche   \t00005678   \t----/3.3V   \t-5   \t-47   \t   \t",
            L"3   \tEMPTY   \t00000042   \t----/Low!   \t5   \t-90   \t   \t",
        };
        wxString padded = packets;
        padded.Pad(9 - packets.length());
        return rows[row] + padded + "   \t+";
    };
    struct CopyCase {
        const char* what;
        std::vector<int> clicks;  // a plain click, then Ctrl-clicks
        std::vector<int> rows;    // copied, in this order
    };
    const CopyCase cases[] = {
        {"one row: no line end", {1}, {1}},
        {"two rows, in row order", {2, 0}, {0, 2}},
        {"three rows", {0, 1, 2}, {0, 1, 2}},
        {"no row: the clipboard is left alone", {0, 0}, {}},  // the Ctrl-click takes it out again
    };
    unsigned packets = 1;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSelection();
        for (size_t i = 0; i < c.clicks.size(); ++i)
            ClickRow(c.clicks[i], i > 0);
        ASSERT_TRUE(gui_test::put_on_clipboard("left over"));
        // Fresh reports just before the copy, so every mark is "+". No events
        // run between them and the copy.
        PostAndApply(reports);
        ++packets;
        const std::unique_ptr<wxMenu> menu = probe(frame).build_list_menu();
        ASSERT_TRUE(menu->SendEvent(PelkarFrame::ID_MENU_COPY));

        wxString expected = c.rows.empty() ? wxString("left over") : wxString();
        for (size_t i = 0; i < c.rows.size(); ++i)
            expected += (i ? "\r\n" : "") + row_text(c.rows[i], wxString::Format("%u", packets));
        EXPECT_EQ(gui_test::clipboard_text().ToStdWstring(), expected.ToStdWstring());
    }
}

TEST_F(PostedRowsTest, RightClickPopsUpTheMenuAndItsCopyCommandCopies)
{
    constexpr int MENU_OPEN_MS = 500;
    constexpr int MENU_GUARD_MS = 8000;  // a menu still open after this is a failure
    const wxPoint MENU_FIRST_ITEM_OFFSET(20, 12);
    OpenWithThreeBeacons();
    // The menu takes its time: no fading meanwhile, so the copied mark is "+".
    probe(frame).set_ageing_paused(true);
    ClickRow(2);
    ASSERT_TRUE(gui_test::put_on_clipboard("left over"));

    // The pop-up menu runs its own loop until it closes; the click that
    // picks its first item ("Copy") comes from a timer inside that loop.
    wxPoint menu_point;
    probe(frame).list()->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [&](wxListEvent& e) {
        // The menu opens over the frame at the event's point.
        menu_point = frame->ClientToScreen(e.GetPoint());
        e.Skip();
    });
    wxTimer pick;
    pick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        input.MouseMove(menu_point + MENU_FIRST_ITEM_OFFSET);
        input.MouseClick();
    });
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        input.MouseMove(frame->GetScreenRect().GetBottomRight() + wxPoint(20, 20));  // outside the menu
        input.MouseClick();
    });
    ClickAt(RowPoint(2), wxMOUSE_BTN_RIGHT);
    pick.StartOnce(MENU_OPEN_MS);
    guard.StartOnce(MENU_GUARD_MS);
    EXPECT_TRUE(pump_until([&] { return gui_test::clipboard_text() != "left over"; }, MENU_GUARD_MS + INPUT_TIMEOUT_MS));
    guard.Stop();
    EXPECT_EQ(gui_test::clipboard_text().ToStdWstring(), L"3   \tBRAVO   \t00000200   \t20s/----   \t0   \t-60   \t   \t1        "
                                              L"   \t+");
}

// ---- About ------------------------------------------------------------------

// Answers the About box with OK and keeps what it showed.
struct ShownMessage {
    bool shown = false;
    wxString message;
    wxString caption;
    long style = 0;
};

class ExpectAboutBox : public wxExpectModalBase<wxMessageDialog, ExpectAboutBox> {
public:
    explicit ExpectAboutBox(ShownMessage* seen) : seen_(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen_->shown = true;
        seen_->message = dialog->GetMessage();
        seen_->caption = dialog->GetCaption();
        seen_->style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    ShownMessage* seen_;
};

struct AboutCase {
    const char* what;
    bool dongle;
    const char* device_text;
    const char* module_text;
    const wchar_t* message;
};

void PrintTo(const AboutCase& c, std::ostream* out)
{
    *out << c.what;
}

class AboutBoxTest : public BeaconWindowTest, public testing::WithParamInterface<AboutCase> {};

TEST_P(AboutBoxTest, F1ShowsTheVersionsInAMessageBox)
{
    const AboutCase& c = GetParam();
#ifdef MORV_TEST_WITH_SIM
    std::shared_ptr<sim::Dongle> dongle;
#endif
    if (c.dongle) {
#ifndef MORV_TEST_WITH_SIM
        GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
        dongle = sim::plug();
        dongle->set_firmware_texts(c.device_text, c.module_text);
#endif
    } else if (!link_device_firmware_text().empty() || !link_module_firmware_text().empty()) {
        GTEST_SKIP() << "an earlier test in this process has received firmware texts";
    }
    OpenWindow();
    if (c.dongle) {
        ASSERT_TRUE(WaitConnected());
        ASSERT_TRUE(pump_until([&] { return link_module_firmware_text() == c.module_text; }, CONNECT_TIMEOUT_MS));
        ASSERT_EQ(link_device_firmware_text(), c.device_text);
    }
    ShownMessage seen;
    const auto press_f1 = [&] {
        // Without a window manager the keyboard goes where the pointer is.
        MoveTo(List().GetScreenRect().GetPosition() + wxPoint(40, 60));
        input.Char(WXK_F1);
        pump_until([&] { return seen.shown; }, INPUT_TIMEOUT_MS);
    };
    wxTEST_DIALOG(press_f1(), ExpectAboutBox(&seen).Describe("the About box"));
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.message, wxString(c.message));
    EXPECT_EQ(seen.caption, "Welcome to...");
    EXPECT_EQ(seen.style & (wxOK | wxCANCEL | wxYES_NO | wxCENTRE), wxOK | wxCENTRE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AboutBoxTest,
    testing::Values(
        AboutCase{"BeforeAnyInformationFrame", false, "", "",
                  L"MORV Beacon Configurator ver. 2.10\r\nDevice firmware version: not known yet\r\n"
                  L"Module firmware info: not known yet"},
        AboutCase{"FirmwareTextsFromTheDongle", true, "1.27", "12A3456",
                  L"MORV Beacon Configurator ver. 2.10\r\nDevice firmware version: 1.27\r\n"
                  L"Module firmware info: KX2B.12.3456.0001"}),
    [](const testing::TestParamInfo<AboutCase>& info) { return std::string(info.param.what); });

// ---- A figure: one report's cost on the GUI thread with a full list --------

TEST_F(PostedRowsTest, FigureReportHandlingWithThirtyBeaconsListed)
{
    constexpr int REPORTS = 1000;
    OpenWindow();
    std::vector<Report> beacons;
    for (uint32_t i = 0; i < MAX_BEACONS; ++i)
        beacons.push_back(i % 2 ? battery_report(1000 + i, "BAT" + std::to_string(i), 30, 0, -50)
                                : interval_report(1000 + i, "INT" + std::to_string(i), 10, 0, -50));
    PostAndApply(beacons);
    ASSERT_EQ(List().GetItemCount(), static_cast<int>(MAX_BEACONS));
    // Sorted by RSSI, which the reports keep changing: the sort has work to do.
    wxListEvent click(wxEVT_LIST_COL_CLICK, probe(frame).list()->GetId());
    click.m_col = COLUMN_RSSI;
    probe(frame).list()->GetEventHandler()->ProcessEvent(click);
    pump_for(SETTLE_MS);

    std::vector<Report> reports;
    for (int n = 0; n < REPORTS; ++n) {
        Report r = beacons[n % MAX_BEACONS];
        r[r[1] == REPORT_KIND_INTERVAL ? 18 : 17] = static_cast<uint8_t>(-40 - (n * 7) % 50);
        reports.push_back(r);
    }
    const uint64_t applied_before = probe(frame).reports_applied();
    auto applied = [&] { return static_cast<int>(probe(frame).reports_applied() - applied_before); };
    for (const Report& r : reports)
        Post(r);
    // Handling only: the queued reports one after the other, no drawing.
    const double started = now_ms();
    while (applied() < REPORTS && wxTheApp->HasPendingEvents())
        wxTheApp->ProcessPendingEvents();
    const double handled = now_ms() - started;
    ASSERT_EQ(applied(), REPORTS);
    std::printf("[figure] one report with %zu beacons listed (decode, sort, changed cells), handler only: "
                "%.3f ms (%d reports in %.0f ms)\n",
                MAX_BEACONS, handled / REPORTS, REPORTS, handled);

    // The same with the toolkit's own events (drawing included) run after
    // each report, as the program's main loop does.
    const uint64_t drawn_before = probe(frame).reports_applied();
    const double drawn_start = now_ms();
    for (const Report& r : reports) {
        Post(r);
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
    const double drawn = now_ms() - drawn_start;
    std::printf("[figure] one report with the list redrawn after each: %.3f ms\n", drawn / REPORTS);
    EXPECT_EQ(probe(frame).reports_applied() - drawn_before, static_cast<uint64_t>(REPORTS));
    ExpectRowsMatchRecords();
}

}  // namespace
