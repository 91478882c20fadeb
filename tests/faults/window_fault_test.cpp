// Faults seen through the main window, one table of scenarios over the
// simulated dongle: the status bar tells the truth while the fault lasts and
// after it, the rows go on updating once it is over, and the window closes
// (link_shutdown included) within its bound.
#include "tests/gui/beacon_window_support.h"

#include <cstdio>
#include <string>

#include "gui/edit_dialog.h"
#include "link_test_support.h"

using namespace beacon_window;
using gui_test::now_ms;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

constexpr uint32_t SERIAL = 258;
constexpr uint32_t REPORT_PERIOD_MS = 100;
constexpr int STATUS_TIMEOUT_MS = 3000;   // the 250 ms status tick, generously
constexpr int COMMAND_TIMEOUT_MS = 9000;  // three unanswered attempts of 2 s, with room
constexpr double WINDOW_CLOSE_BOUND_MS = 13000;
const wxString CONNECTED_TEXT = "Connected to rf-dongle";
const wxString NOT_CONNECTED_TEXT = "Not connected - plug in the rf-dongle";

// The edit dialog: the dongle is pulled while it waits for the user, then OK.
class ExpectEditDialogUnplugged : public wxExpectModalBase<EditBeaconDialog2, ExpectEditDialogUnplugged> {
public:
    ExpectEditDialogUnplugged(sim::Dongle* dongle, bool* shown) : dongle_(dongle), shown_(shown) {}

protected:
    int OnInvoked(EditBeaconDialog2* dialog) const override
    {
        *shown_ = true;
        dongle_->unplug();
        // The link notices on its own threads while the dialog waits.
        pump_for(1000);
        dialog->name_text->SetValue("PULLED");
        ClickOkAndWaitForTheResult(dialog);
        return dialog->GetReturnCode();
    }

private:
    sim::Dongle* dongle_;
    bool* shown_;
};

class ExpectConfigurationFailed : public wxExpectModalBase<wxMessageDialog, ExpectConfigurationFailed> {
protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        // It names the beacon by its serial number (and the name it was
        // given); the dialog stays open with what was typed.
        EXPECT_TRUE(box->GetMessage().StartsWith("The dongle did not confirm the new settings for beacon "))
            << box->GetMessage();
        EXPECT_TRUE(box->GetMessage().Contains(wxString::Format("(serial number %09u)", SERIAL)))
            << box->GetMessage();
        return wxID_OK;
    }
};

class WindowFault;

struct WindowScenario {
    const char* name;
    void (*fault)(WindowFault&);
};

void PrintTo(const WindowScenario& s, std::ostream* out) { *out << s.name; }

class WindowFault : public BeaconWindowTest, public testing::WithParamInterface<WindowScenario> {
public:
    std::shared_ptr<sim::Dongle> dongle;

    wxString StatusText() const { return probe(frame).status_bar()->GetStatusText(0); }

    bool WaitStatusText(const wxString& text, int timeout_ms = STATUS_TIMEOUT_MS)
    {
        return pump_until([&] { return StatusText() == text; }, timeout_ms);
    }

    // Runs events for `ms`, failing if the status bar ever shows anything
    // but `text`.
    void HoldStatusText(const wxString& text, int ms)
    {
        const double end = now_ms() + ms;
        pump_until(
            [&] {
                EXPECT_EQ(StatusText(), text);
                return now_ms() > end || StatusText() != text;
            },
            ms + 1000);
    }

    wxString PacketCount(uint32_t serial) const
    {
        const int row = RowOfSerial(serial);
        return row < 0 ? wxString() : Cell(row, COLUMN_PACKET_COUNT);
    }

    // ---- The scenarios.

    static void UnplugAndReplug(WindowFault& t)
    {
        t.dongle->unplug();
        EXPECT_TRUE(t.WaitStatusText(NOT_CONNECTED_TEXT));
        pump_for(500);
        t.dongle->replug();
    }

    static void UnplugWhileEditDialogWaits(WindowFault& t)
    {
        // No cycle commands of its own meanwhile.
        probe(t.frame).keep_config_check()->SetValue(false);
        probe(t.frame).config_timer().Stop();
        bool shown = false;
        const double start = now_ms();
        wxTEST_DIALOG(probe(t.frame).edit_beacon_at_row(t.RowOfSerial(SERIAL)),
                      ExpectEditDialogUnplugged(t.dongle.get(), &shown).Describe("the edit dialog"),
                      ExpectConfigurationFailed().Describe("the failure message"));
        std::printf("[ figure   ] %s: dialog open to closed: %.0f ms\n", t.GetParam().name, now_ms() - start);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(t.WaitStatusText(NOT_CONNECTED_TEXT)) << "the status timer runs again";
        t.dongle->replug();
    }

    // A hundred beacons, between them every byte value in a name and format
    // directives: 30 rows at most, and each name cell shows its bytes.
    static void HundredBeacons(WindowFault& t)
    {
        constexpr uint32_t FIRST = 5000;
        constexpr int COUNT = 100;
        for (int i = 0; i < COUNT; ++i) {
            std::array<uint8_t, 8> name{};
            for (size_t k = 0; k < name.size(); ++k)
                name[k] = static_cast<uint8_t>(1 + (i * 8 + static_cast<int>(k)) % 255);  // 1..255, no NUL
            if (i % 3 == 0)
                name = sim::beacon_name(i % 2 ? "%s%n%x%p" : "%99999s");
            sim::BeaconSpec b = sim_beacon(FIRST + static_cast<uint32_t>(i), "", REPORT_KIND_INTERVAL, -60, 200);
            b.name = name;
            t.dongle->add_beacon(b);
        }
        const double end = now_ms() + 3000;
        pump_until(
            [&] {
                EXPECT_LE(t.List().GetItemCount(), static_cast<int>(MAX_BEACONS));
                return now_ms() > end;
            },
            5000);
        EXPECT_EQ(t.List().GetItemCount(), static_cast<int>(MAX_BEACONS));
        int format_names = 0;
        for (uint32_t row = 0; row < probe(t.frame).record_count(); ++row) {
            const uint32_t serial = probe(t.frame).records()[row].serial_number;
            sim::BeaconSpec b;
            ASSERT_TRUE(t.dongle->beacon(serial, &b));
            wxString expected;
            for (uint8_t byte : b.name) {
                if (!byte)
                    break;
                expected += wxUniChar(static_cast<unsigned>(byte));  // one character per byte
            }
            t.List().Update();
            EXPECT_EQ(t.Cell(static_cast<int>(row), COLUMN_NAME), expected) << "serial " << serial;
            format_names += expected.Contains("%");
        }
        std::printf("[ figure   ] %s: %u rows, %d with format directives in the name\n", t.GetParam().name,
                    probe(t.frame).record_count(), format_names);
        EXPECT_EQ(StatusTextOf(t), CONNECTED_TEXT);
        for (int i = 0; i < COUNT; ++i)
            t.dongle->set_beacon_silent(FIRST + static_cast<uint32_t>(i), true);
    }

    static void ReportsFasterThanReader(WindowFault& t)
    {
        // Two hundred beacons every 300 ms keep the reader busy; on top of
        // them one burst of more input reports than the queue holds, handed
        // over at once, so the queue overflows however quick the reader is.
        constexpr uint32_t FIRST = 7000;
        constexpr int COUNT = 200;
        constexpr uint32_t BURST_PERIOD_MS = 300;
        const uint64_t dropped_before = t.dongle->dropped_reports();
        for (int i = 0; i < COUNT; ++i)
            t.dongle->add_beacon(sim_beacon(FIRST + static_cast<uint32_t>(i), "FLOOD", REPORT_KIND_INTERVAL, -60,
                                            BURST_PERIOD_MS, BURST_PERIOD_MS));
        t.dongle->inject_bytes(link_test::overflowing_report_burst(FIRST, COUNT));
        t.HoldStatusText(CONNECTED_TEXT, 3000);
        EXPECT_GT(t.dongle->dropped_reports(), dropped_before) << "the queue overflowed and counted";
        const wxString before = t.PacketCount(SERIAL);
        EXPECT_TRUE(pump_until([&] { return t.PacketCount(SERIAL) != before; }, ROWS_TIMEOUT_MS))
            << "rows go on updating";
        std::printf("[ figure   ] %s: %llu input reports dropped\n", t.GetParam().name,
                    static_cast<unsigned long long>(t.dongle->dropped_reports() - dropped_before));
        for (int i = 0; i < COUNT; ++i)
            t.dongle->set_beacon_silent(FIRST + static_cast<uint32_t>(i), true);
    }

private:
    static wxString StatusTextOf(const WindowFault& t) { return t.StatusText(); }
};

const WindowScenario WINDOW_SCENARIOS[] = {
    {"UnplugAndReplug", WindowFault::UnplugAndReplug},
    {"UnplugWhileEditDialogWaits", WindowFault::UnplugWhileEditDialogWaits},
    {"HundredBeacons", WindowFault::HundredBeacons},
    {"ReportsFasterThanReader", WindowFault::ReportsFasterThanReader},
};

TEST_P(WindowFault, StatusTellsTheTruthAndTheWindowRecovers)
{
    const WindowScenario& s = GetParam();
    dongle = sim::plug();
    dongle->add_beacon(sim_beacon(SERIAL, "KITCHEN1", REPORT_KIND_INTERVAL, -50, REPORT_PERIOD_MS));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(1));
    EXPECT_TRUE(WaitStatusText(CONNECTED_TEXT));

    s.fault(*this);
    if (HasFatalFailure())
        return;

    // Back by itself: connected, said so, rows updating.
    ASSERT_TRUE(dongle->plugged());
    EXPECT_TRUE(WaitConnected());
    EXPECT_TRUE(WaitStatusText(CONNECTED_TEXT));
    const wxString before = PacketCount(SERIAL);
    EXPECT_TRUE(pump_until([&] { return PacketCount(SERIAL) != before; }, ROWS_TIMEOUT_MS));

    const double start = now_ms();
    frame->Destroy();
    EXPECT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    const double took = now_ms() - start;
    std::printf("[ figure   ] %s: window close: %.0f ms\n", s.name, took);
    EXPECT_LT(took, WINDOW_CLOSE_BOUND_MS);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WindowFault, testing::ValuesIn(WINDOW_SCENARIOS),
                         [](const testing::TestParamInfo<WindowScenario>& info) {
                             return std::string(info.param.name);
                         });

// Reads that hang (a backend that ignores the read's time limit): the
// status bar says so instead of "connected", and quitting is not held up by
// the read, whether the quit comes while the read is young or once the link
// has given it up.
struct HeldReadCase {
    const char* name;
    bool wait_until_silent;
    bool quiet_line;  // no beacon reports: the held read is one that waits its whole time limit
};

const HeldReadCase HELD_READ_CASES[] = {
    {"QuitAtOnce", false, false},
    {"QuitAtOnceOnAQuietLine", false, true},
    {"QuitOnceSilent", true, false},
};

void PrintTo(const HeldReadCase& c, std::ostream* out) { *out << c.name; }

const wxString SILENT_TEXT = "Not connected - the rf-dongle is silent: its reads do not come back. Waiting for "
                             "them, or for the dongle to be unplugged";
constexpr int SILENT_TIMEOUT_MS = static_cast<int>(LINK_SILENT_AFTER_MS) + STATUS_TIMEOUT_MS;

class HeldRead : public BeaconWindowTest, public testing::WithParamInterface<HeldReadCase> {};

TEST_P(HeldRead, StatusSaysSoAndQuitIsNotHeldUp)
{
    const HeldReadCase& c = GetParam();
    auto dongle = sim::plug();
    if (!c.quiet_line)
        dongle->add_beacon(sim_beacon(SERIAL, "KITCHEN1", REPORT_KIND_INTERVAL, -50, REPORT_PERIOD_MS));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(WaitConnected());
    dongle->hold_reads(true);
    ASSERT_TRUE(pump_until([&] { return dongle->reads_held() == 1; }, STATUS_TIMEOUT_MS));
    if (c.wait_until_silent) {
        EXPECT_TRUE(pump_until([&] { return probe(frame).status_bar()->GetStatusText(0) == SILENT_TEXT; },
                               SILENT_TIMEOUT_MS))
            << probe(frame).status_bar()->GetStatusText(0) << " / link: " << link_get_status() << " " << link_status_text();
        EXPECT_EQ(dongle->open_count(), 1);
    }
    const double start = now_ms();
    frame->Close();
    EXPECT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    const double took = now_ms() - start;
    std::printf("[ figure   ] %s: window close with a held read: %.0f ms\n", c.name, took);
    EXPECT_LT(took, WINDOW_CLOSE_BOUND_MS);
    dongle->hold_reads(false);
}

INSTANTIATE_TEST_SUITE_P(Quit, HeldRead, testing::ValuesIn(HELD_READ_CASES),
                         [](const testing::TestParamInfo<HeldReadCase>& info) { return std::string(info.param.name); });

}  // namespace
