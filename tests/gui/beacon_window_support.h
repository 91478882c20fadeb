// A fixture for tests that drive the main window's beacon list: opening and
// closing the window, reports built byte by byte, the simulated dongle, and
// real mouse input on rows and column headers.
//
// Include this before anything else that includes wx/testing.h: it makes
// expected modal dialogs report through GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "core/table/beacon_columns.h"
#include "gui/edit_dialog.h"
#include "gui/main_frame.h"
#include "core/table/beacon_record.h"
#include "link/link.h"
#include "tests/gui/gui_test_support.h"
#include "pelkar_frame_probe.h"
#include "report_bytes.h"

#ifdef MORV_TEST_WITH_SIM
#include "sim/sim.h"
#endif

// Expected dialogs for wxTEST_DIALOG. An unexpected dialog fails the test and
// is answered with wxID_CANCEL instead of being shown, so it cannot hang it.
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

class GTestModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dialog) override
    {
        const int result = wxTestingModalHook::Enter(dialog);
        return result == wxID_NONE ? wxID_CANCEL : result;
    }
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_str().data(); }
};

namespace beacon_window {

constexpr int COMMAND_RESULT_TIMEOUT_MS = 9000;  // three unanswered attempts of 2 s, with room

// OK hands the command to the link; the dialog ends when the result comes
// back, while the events go on being handled.
inline void ClickOkAndWaitForTheResult(EditBeaconDialog2* dialog)
{
    gui_test::click_button(dialog->ok_button);
    gui_test::pump_until([dialog] { return dialog->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS);
}

// Which beacon the edit dialog opened for; the dialog is answered with
// Cancel, so nothing is sent.
class ExpectEditDialogFor : public wxExpectModalBase<EditBeaconDialog2, ExpectEditDialogFor> {
public:
    explicit ExpectEditDialogFor(uint32_t* serial) : serial_(serial) {}

protected:
    int OnInvoked(EditBeaconDialog2* dialog) const override
    {
        *serial_ = dialog->beacon.serial_number;
        return wxID_CANCEL;
    }

private:
    uint32_t* serial_;
};

constexpr int SHOW_TIMEOUT_MS = 5000;
constexpr int SETTLE_MS = 300;
constexpr int CLOSE_TIMEOUT_MS = 20000;    // link_shutdown alone may block about 11 s
constexpr int CONNECT_TIMEOUT_MS = 15000;
constexpr int ROWS_TIMEOUT_MS = 10000;     // reports every few hundred ms
constexpr int INPUT_TIMEOUT_MS = 5000;     // a simulated click reaching its handler

using report_bytes::Report;
using report_bytes::battery_report;
using report_bytes::interval_report;

#ifdef MORV_TEST_WITH_SIM
// A simulated beacon that reports every `period_ms`, first after `first_ms`.
inline sim::BeaconSpec sim_beacon(uint32_t serial, const std::string& name, uint8_t kind, int8_t rssi,
                                  uint32_t period_ms, uint32_t first_ms = 0)
{
    sim::BeaconSpec b;
    b.serial = serial;
    b.name = sim::beacon_name(name);
    b.kind = kind;
    b.rssi = rssi;
    b.period_ms = period_ms;
    b.first_report_ms = first_ms;
    return b;
}
#endif

// A configuration folder of the test's own, in force while it lives: the
// layout its windows keep is read and written there, never in the folder
// the other tests' windows share. Empty `path`: none could be made.
class PrivateConfigFolder {
public:
    PrivateConfigFolder()
    {
        char dir[] = "/tmp/morv-layout-XXXXXX";
        if (mkdtemp(dir))
            path = dir;
        gui_test::use_config_folder(path);
    }
    ~PrivateConfigFolder()
    {
        gui_test::use_config_folder(std::getenv("MORV_GUI_TEST_CONFIG"));
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    PrivateConfigFolder(const PrivateConfigFolder&) = delete;
    PrivateConfigFolder& operator=(const PrivateConfigFolder&) = delete;

    std::string path;
};

class BeaconWindowTest : public testing::Test {
protected:
    void SetUp() override { ForgetDongles(); }

    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        EXPECT_TRUE(gui_test::pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
        ForgetDongles();
    }

    static void ForgetDongles()
    {
#ifdef MORV_TEST_WITH_SIM
        sim::reset();
#endif
    }

    // Closes the window as Quit does and forgets the configuration read so
    // far, as a new run of the program would.
    void CloseAndForget()
    {
        frame->Close();
        ASSERT_TRUE(gui_test::pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
        delete wxConfigBase::Set(nullptr);
    }

    void OpenWindow()
    {
        frame = new PelkarFrame(nullptr, wxID_ANY);
        frame->Show();
        ASSERT_TRUE(gui_test::pump_until([&] { return frame->IsShownOnScreen(); }, SHOW_TIMEOUT_MS));
        gui_test::pump_for(SETTLE_MS);
    }

    static bool WaitConnected()
    {
        return gui_test::pump_until([] { return link_get_status() == LINK_STATUS_CONNECTED; },
                                    CONNECT_TIMEOUT_MS);
    }

    // Queues a report as the link's reader thread does.
    void Post(const Report& report) { static_cast<BeaconReportSink*>(frame.get())->PostBeaconReport(report.data()); }

    // Posts reports and runs events until the window has applied them all
    // (a burst may arrive as one event).
    void PostAndApply(const std::vector<Report>& reports)
    {
        const uint64_t target = probe(frame).reports_applied() + reports.size();
        for (const Report& r : reports)
            Post(r);
        EXPECT_TRUE(gui_test::pump_until([&] { return probe(frame).reports_applied() >= target; }, SHOW_TIMEOUT_MS));
    }

    wxListCtrl& List() const { return *probe(frame).list(); }

    wxString Cell(int row, int column) const { return List().GetItemText(row, column); }

    int RowOfSerial(uint32_t serial) const
    {
        for (uint32_t i = 0; i < probe(frame).record_count(); ++i)
            if (probe(frame).records()[i].serial_number == serial)
                return static_cast<int>(i);
        return -1;
    }

    bool WaitRows(int count) const
    {
        return gui_test::pump_until([&] { return List().GetItemCount() == count; }, ROWS_TIMEOUT_MS);
    }

    std::vector<long> SelectedRows() const
    {
        std::vector<long> rows;
        for (long r = List().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r != -1;
             r = List().GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(r);
        return rows;
    }

    // Takes every row out of the selection, as the start of a case. (After a
    // Ctrl-click that deselects a row, the toolkit's list does not clear the
    // others on the next plain click.)
    void ClearSelection()
    {
        for (long row : SelectedRows())
            List().SetItemState(row, 0, wxLIST_STATE_SELECTED);
        gui_test::pump_for(50);
    }

    // A point in a row, in screen coordinates, `x` pixels from its left.
    wxPoint RowPoint(int row, int x = ROW_CLICK_X) const
    {
        wxRect rect;
        EXPECT_TRUE(List().GetItemRect(row, rect));
        return List().ClientToScreen(wxPoint(rect.x + x, rect.y + rect.height / 2));
    }

    // The middle of a column's header, in screen coordinates. The header is
    // the list's child window at the top, above the rows' window.
    wxPoint HeaderPoint(int column) const
    {
        wxWindow* header = nullptr;
        for (wxWindow* child : List().GetChildren())
            if (!header || child->GetPosition().y < header->GetPosition().y)
                header = child;
        EXPECT_NE(header, nullptr);
        if (!header)
            return {};
        int x = 0;
        for (int c = 0; c < column; ++c)
            x += List().GetColumnWidth(c);
        x += List().GetColumnWidth(column) / 2;
        return header->ClientToScreen(wxPoint(x, header->GetClientSize().y / 2));
    }

    void MoveTo(const wxPoint& point)
    {
        input.MouseMove(point);
        gui_test::pump_for(50);
    }

    // A click as a person makes it. A click near the previous one waits out
    // the double-click time first: it must not become a double click (on a
    // row that would open the edit dialog).
    void ClickAt(const wxPoint& point, int button = wxMOUSE_BTN_LEFT, bool with_ctrl = false)
    {
        const wxPoint apart = point - last_click_point;
        if (std::abs(apart.x) + std::abs(apart.y) < DOUBLE_CLICK_DISTANCE) {
            const double wait = last_click_ms + DOUBLE_CLICK_GAP_MS - gui_test::now_ms();
            if (wait > 0)
                gui_test::pump_for(static_cast<int>(wait));
        }
        MoveTo(point);
        if (with_ctrl)
            input.KeyDown(WXK_CONTROL);
        input.MouseClick(button);
        if (with_ctrl)
            input.KeyUp(WXK_CONTROL);
        last_click_point = point;
        last_click_ms = gui_test::now_ms();
    }

    // A left click on a row, with Ctrl held when `add` is set.
    void ClickRow(int row, bool add = false)
    {
        ClickAt(RowPoint(row), wxMOUSE_BTN_LEFT, add);
        gui_test::pump_for(100);
    }

    static constexpr int ROW_CLICK_X = 40;
    static constexpr int DOUBLE_CLICK_DISTANCE = 16;    // pixels; GTK's own is 5
    static constexpr double DOUBLE_CLICK_GAP_MS = 700;  // GTK's double-click time is 400 ms

    wxWeakRef<PelkarFrame> frame;
    wxUIActionSimulator input;

private:
    wxPoint last_click_point{-1000, -1000};
    double last_click_ms = 0;
};

}  // namespace beacon_window
