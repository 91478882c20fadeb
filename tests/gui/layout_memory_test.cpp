// The window's layout kept between runs in a private configuration folder:
// what the user did in one window is there in the next, and View, Reset
// layout goes back to the first window's.
#include "tests/gui/beacon_window_support.h"

#include <filesystem>
#include <unistd.h>

#include <wx/config.h>

#include "core/table/beacon_sort.h"

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr int RSSI_COLUMN = 5;
constexpr int NAME_COLUMN = 1;
constexpr int DRAG_PIXELS = 60;

class LayoutMemoryTest : public BeaconWindowTest {
protected:
    void SetUp() override
    {
        BeaconWindowTest::SetUp();
        ASSERT_FALSE(config.path.empty()) << "no configuration folder of the test's own";
    }

    void FillList()
    {
        PostAndApply({interval_report(11, "NEAR", 5, 0, -40), interval_report(22, "FAR", 5, 0, -80),
                      interval_report(33, "MID", 5, 0, -60)});
        ASSERT_TRUE(WaitRows(3));
    }

    // Drags the right edge of `column`'s header by `pixels`, as a person does.
    void DragColumnEdge(int column, int pixels)
    {
        wxPoint edge = HeaderPoint(column);
        edge.x += List().GetColumnWidth(column) / 2 - 1;
        MoveTo(edge);
        input.MouseDown();
        pump_for(50);
        for (int step = 1; step <= 4; ++step)
            MoveTo(edge + wxPoint(pixels * step / 4, 0));
        input.MouseUp();
        pump_for(100);
    }

    // Made before SetUp, gone after TearDown has closed the window.
    PrivateConfigFolder config;
};

TEST_F(LayoutMemoryTest, SizeSortAndDraggedWidthsComeBackAndResetLayoutGoesToTheFirstWindow)
{
    OpenWindow();
    const wxSize first_size = frame->GetSize();
    const int first_name_width = List().GetColumnWidth(NAME_COLUMN);
    FillList();
    ClickAt(HeaderPoint(RSSI_COLUMN));
    ClickAt(HeaderPoint(RSSI_COLUMN));  // and the other way round
    ASSERT_TRUE(pump_until([] { return sort_column == RSSI_COLUMN && sort_reversed == 1; }, INPUT_TIMEOUT_MS));
    DragColumnEdge(NAME_COLUMN, DRAG_PIXELS);
    ASSERT_TRUE(probe(frame).list()->UserSized(NAME_COLUMN));
    const int dragged_width = List().GetColumnWidth(NAME_COLUMN);
    ASSERT_GT(dragged_width, first_name_width + DRAG_PIXELS / 2);
    const wxSize user_size = first_size + wxSize(120, 90);
    frame->SetSize(user_size);  // as the window manager does on a resize
    ASSERT_TRUE(pump_until([&] { return frame->GetSize() == user_size; }, INPUT_TIMEOUT_MS));
    CloseAndForget();

    OpenWindow();
    EXPECT_EQ(frame->GetSize(), user_size);
    EXPECT_EQ(sort_column, RSSI_COLUMN);
    EXPECT_EQ(sort_reversed, 1);
    EXPECT_EQ(probe(frame).column_headers()[RSSI_COLUMN].GetTextColour(), wxColour(12, 0, 0));
    EXPECT_EQ(List().GetColumnWidth(NAME_COLUMN), dragged_width);
    FillList();
    EXPECT_EQ(List().GetColumnWidth(NAME_COLUMN), dragged_width) << "a kept width is the user's: rows leave it";
    // Weakest signal first: the reversed RSSI sort.
    EXPECT_EQ(Cell(0, 2), "00000022");
    EXPECT_EQ(Cell(2, 2), "00000011");

    wxCommandEvent reset(wxEVT_MENU, LayoutMemory::ID_MENU_RESET_LAYOUT);
    frame->ProcessWindowEvent(reset);
    pump_for(SETTLE_MS);
    EXPECT_EQ(frame->GetSize(), first_size);
    EXPECT_EQ(sort_column, 0);
    EXPECT_EQ(sort_reversed, 0);
    EXPECT_FALSE(probe(frame).list()->UserSized(NAME_COLUMN));
    EXPECT_EQ(Cell(0, 2), "00000011") << "arrival order again";
    CloseAndForget();

    OpenWindow();
    EXPECT_EQ(frame->GetSize(), first_size);
    EXPECT_EQ(sort_column, 0);
    EXPECT_EQ(List().GetColumnWidth(NAME_COLUMN), first_name_width);
}

}  // namespace
