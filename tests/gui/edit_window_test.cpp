// Editing a beacon from the main window and the keep-in-configuration-mode
// cycle, end to end over the simulated dongle: a double click or the pop-up
// menu's Edit opens the edit dialog, OK reaches the beacon, and the beacon's
// next report shows the new settings in its row.
#include "tests/gui/beacon_window_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "gui/edit_dialog.h"
#include "link_test_support.h"

using namespace beacon_window;
using gui_test::now_ms;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

#ifdef MORV_TEST_WITH_SIM

constexpr uint32_t SERIAL = 258;
constexpr uint32_t BATTERY_SERIAL = 999;
constexpr uint32_t REPORT_PERIOD_MS = 300;
constexpr int CONFIG_TICK_TIMEOUT_MS = 5000;  // the next 1000 ms tick, generously
constexpr int QUIET_MS = 2500;                // more than two ticks of the config timer

// The configure payload as the beacon must receive it, written out here.
std::vector<uint8_t> ExpectedPayload(uint32_t serial, const std::string& name, uint16_t interval, int8_t tx_level)
{
    std::vector<uint8_t> payload = {CMD_CONFIGURE_BEACON};
    for (size_t k = 0; k < BEACON_NAME_BYTES; ++k)
        payload.push_back(k < name.size() ? static_cast<uint8_t>(name[k]) : 0);
    payload.push_back(static_cast<uint8_t>(interval >> 8));
    payload.push_back(static_cast<uint8_t>(interval & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        payload.push_back(static_cast<uint8_t>(serial >> shift));
    payload.push_back(static_cast<uint8_t>(tx_level));
    return payload;
}

// Serial number of a configure payload (most significant byte first).
uint32_t PayloadSerial(const std::vector<uint8_t>& payload)
{
    return (uint32_t{payload[11]} << 24) | (uint32_t{payload[12]} << 16) | (uint32_t{payload[13]} << 8) |
           uint32_t{payload[14]};
}

class DongleWindowTest : public BeaconWindowTest {
protected:
    // The window over a dongle with one interval beacon (KITCHEN1, 10 s,
    // level 0) and one battery beacon, both listed.
    void OpenWithBeacons()
    {
        dongle = sim::plug();
        sim::BeaconSpec interval = sim_beacon(SERIAL, "KITCHEN1", REPORT_KIND_INTERVAL, -50, REPORT_PERIOD_MS, 0);
        interval.interval_s = 10;
        interval.tx_level = 0;
        dongle->add_beacon(interval);
        dongle->add_beacon(sim_beacon(BATTERY_SERIAL, "BATTERY", REPORT_KIND_BATTERY, -70, REPORT_PERIOD_MS, 100));
        OpenWindow();
        ASSERT_TRUE(WaitConnected());
        ASSERT_TRUE(WaitRows(2));
    }

    // A real click on "Keep on config mode.", waiting until it has toggled.
    void ClickKeepConfig()
    {
        const bool before = probe(frame).keep_config_check()->IsChecked();
        const wxRect rect = probe(frame).keep_config_check()->GetScreenRect();
        MoveTo(wxPoint(rect.x + 8, rect.y + rect.height / 2));
        input.MouseClick();
        ASSERT_TRUE(pump_until([&] { return probe(frame).keep_config_check()->IsChecked() != before; },
                               INPUT_TIMEOUT_MS));
        pump_for(50);
    }

    BeaconRecord& Record(uint32_t serial)
    {
        const int row = RowOfSerial(serial);
        EXPECT_GE(row, 0) << "beacon " << serial << " is not listed";
        return probe(frame).records()[row < 0 ? 0 : row];
    }

    std::shared_ptr<sim::Dongle> dongle;
};

// ---- The edit procedure -------------------------------------------------------

// What the test does in the dialog, and what it saw there.
struct DialogAction {
    const char* name = nullptr;  // typed over the name; null: left as loaded
    int tx_level_index = -1;  // -1: left as loaded
    int interval = -1;
    bool ok = true;
};

struct DialogVisit {
    bool shown = false;
    wxString title;
    wxString name;
    int tx_level_index = wxNOT_FOUND;
    int interval = 0;
    bool parent_is_frame = false;
    bool status_frozen = false;
};

class ExpectEditDialog : public wxExpectModalBase<EditBeaconDialog2, ExpectEditDialog> {
public:
    ExpectEditDialog(PelkarFrame* frame, const DialogAction& action, DialogVisit* visit)
        : frame_(frame), action_(action), visit_(visit)
    {
    }

protected:
    int OnInvoked(EditBeaconDialog2* dialog) const override
    {
        visit_->shown = true;
        visit_->title = dialog->GetTitle();
        visit_->name = dialog->name_text->GetValue();
        visit_->tx_level_index = dialog->tx_level_choice->GetSelection();
        visit_->interval = dialog->interval_spin->GetValue();
        visit_->parent_is_frame = dialog->GetParent() == frame_;
        visit_->status_frozen = probe(frame_).status_frozen();
        if (action_.name)
            dialog->name_text->SetValue(action_.name);
        if (action_.tx_level_index >= 0)
            dialog->tx_level_choice->SetSelection(action_.tx_level_index);
        if (action_.interval >= 0)
            dialog->interval_spin->SetValue(action_.interval);
        if (action_.ok)
            ClickOkAndWaitForTheResult(dialog);
        else
            gui_test::click_button(dialog->cancel_button);
        return dialog->GetReturnCode();
    }

private:
    PelkarFrame* frame_;
    DialogAction action_;
    DialogVisit* visit_;
};

enum class Trigger { DoubleClick, MenuEdit };

struct EditCase {
    const char* what;
    Trigger trigger;
    DialogAction action;
    // What reaches the beacon and comes back in its reports; null: nothing sent.
    const char* sent_name;
    uint16_t sent_interval;
    int8_t sent_tx_level;
    const char* interval_cell;
    const char* tx_level_cell;
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.what;
}

class EditFromWindowTest : public DongleWindowTest, public testing::WithParamInterface<EditCase> {};

TEST_P(EditFromWindowTest, DialogOpensForTheRowAndOkReachesTheBeacon)
{
    const EditCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithBeacons());
    // The cycle would send configure commands of its own.
    ASSERT_NO_FATAL_FAILURE(ClickKeepConfig());
    ASSERT_FALSE(probe(frame).config_timer().IsRunning());
    constexpr int32_t COUNTDOWN_BEFORE = 37;
    Record(SERIAL).config_countdown = COUNTDOWN_BEFORE;
    dongle->clear_received_frames();

    const int row = RowOfSerial(SERIAL);
    DialogVisit visit;
    const auto open_dialog = [&] {
        if (c.trigger == Trigger::DoubleClick) {
            MoveTo(RowPoint(row));
            input.MouseDblClick();
        } else {
            ClickRow(row);
            const std::unique_ptr<wxMenu> menu = probe(frame).build_list_menu();
            ASSERT_NE(menu->FindItem(PelkarFrame::ID_MENU_EDIT), nullptr);
            menu->SendEvent(PelkarFrame::ID_MENU_EDIT);
        }
        pump_until([&] { return visit.shown; }, INPUT_TIMEOUT_MS);
    };
    wxTEST_DIALOG(open_dialog(), ExpectEditDialog(frame.get(), c.action, &visit).Describe("the edit dialog"));
    ASSERT_TRUE(visit.shown);
    EXPECT_EQ(probe(frame).selected_row(), row);
    EXPECT_EQ(visit.title, "Edit:< 000000258 @ KITCHEN1 >");
    EXPECT_EQ(visit.name, "KITCHEN1");
    EXPECT_EQ(visit.tx_level_index, 1) << "level 0";
    EXPECT_EQ(visit.interval, 10);
    EXPECT_TRUE(visit.parent_is_frame);
    EXPECT_TRUE(visit.status_frozen) << "the status text is frozen while the dialog is open";
    EXPECT_FALSE(probe(frame).status_frozen());
    EXPECT_EQ(probe(frame).status_bar()->GetStatusText(0), "Connected to rf-dongle")
        << "shown again when the dialog has ended";

    if (!c.sent_name) {
        EXPECT_TRUE(link_test::configure_frames(*dongle).empty());
        EXPECT_EQ(Record(SERIAL).config_countdown, COUNTDOWN_BEFORE);
        // Later reports still carry the old settings.
        const uint32_t packets = Record(SERIAL).packet_count;
        ASSERT_TRUE(pump_until([&] { return Record(SERIAL).packet_count > packets + 1; }, ROWS_TIMEOUT_MS));
        EXPECT_EQ(Cell(RowOfSerial(SERIAL), COLUMN_NAME), "KITCHEN1");
        return;
    }
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(SERIAL, c.sent_name, c.sent_interval, c.sent_tx_level));
    EXPECT_EQ(Record(SERIAL).config_countdown, 120);

    // The beacon's next report brings the new settings into its row.
    ASSERT_TRUE(pump_until([&] { return Cell(RowOfSerial(SERIAL), COLUMN_NAME) == c.sent_name; }, ROWS_TIMEOUT_MS));
    const int new_row = RowOfSerial(SERIAL);
    EXPECT_EQ(Cell(new_row, COLUMN_INTERVAL_BATTERY), c.interval_cell);
    EXPECT_EQ(Cell(new_row, COLUMN_TX_LEVEL), c.tx_level_cell);
    EXPECT_EQ(Record(SERIAL).config_countdown, 120) << "reports leave the countdown alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditFromWindowTest,
    testing::Values(
        EditCase{"DoubleClickThenOk", Trigger::DoubleClick, {"GARDEN", 2, 7, true}, "GARDEN", 7, -10,
                 "7s/----", "-10"},
        EditCase{"MenuEditThenOk", Trigger::MenuEdit, {"PORCH", 4, 99, true}, "PORCH", 99, -30,
                 "99s/----", "-30"},
        EditCase{"DoubleClickThenCancel", Trigger::DoubleClick, {"GARDEN", 2, 7, false}, nullptr, 0,
                 0, nullptr, nullptr}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.what); });

TEST_F(DongleWindowTest, DoubleClickOnABatteryBeaconOpensNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithBeacons());
    int activations = 0;
    probe(frame).list()->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&](wxListEvent& e) {
        ++activations;
        e.Skip();
    });
    {
        GTestModalHook no_dialog_expected(__FILE__, __LINE__, "DoubleClickOnABatteryBeaconOpensNothing");
        MoveTo(RowPoint(RowOfSerial(BATTERY_SERIAL)));
        input.MouseDblClick();
        ASSERT_TRUE(pump_until([&] { return activations > 0; }, INPUT_TIMEOUT_MS));
        no_dialog_expected.CheckUnmetExpectations();
    }
    EXPECT_EQ(probe(frame).records()[probe(frame).selected_row()].serial_number, BATTERY_SERIAL);
    EXPECT_FALSE(probe(frame).status_frozen());
}

// ---- The keep-in-configuration-mode cycle --------------------------------------

TEST_F(DongleWindowTest, TickedBoxSendsNewIntervalBeaconsTheirSettingsAndUntickingStopsIt)
{
    dongle = sim::plug();
    sim::BeaconSpec interval = sim_beacon(SERIAL, "KITCHEN1", REPORT_KIND_INTERVAL, -50, REPORT_PERIOD_MS, 0);
    interval.interval_s = 10;
    interval.tx_level = -10;
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    dongle->add_beacon(sim_beacon(BATTERY_SERIAL, "BATTERY", REPORT_KIND_BATTERY, -70, REPORT_PERIOD_MS, 0));
    ASSERT_TRUE(WaitRows(1));
    dongle->clear_received_frames();

    // A newly heard interval beacon gets its own settings on the next tick.
    dongle->add_beacon(interval);
    ASSERT_TRUE(WaitRows(2));
    const double heard = now_ms();
    ASSERT_TRUE(pump_until([&] { return !link_test::configure_frames(*dongle).empty(); }, CONFIG_TICK_TIMEOUT_MS));
    std::printf("[figure] new interval beacon listed to its first configure frame: %.0f ms\n", now_ms() - heard);
    auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(SERIAL, "KITCHEN1", 10, -10));
    // The result comes back as an event once the dongle has answered.
    ASSERT_TRUE(pump_until([&] { return !probe(frame).config_sender().busy(); }, CONFIG_TICK_TIMEOUT_MS));
    EXPECT_GE(Record(SERIAL).config_countdown, 115) << "restarted at 120 after the acknowledgement";

    // The battery beacon is never sent anything.
    pump_for(QUIET_MS);
    for (const auto& payload : link_test::configure_frames(*dongle))
        EXPECT_NE(PayloadSerial(payload), BATTERY_SERIAL);

    // Unticked: the countdowns freeze and nothing more is sent, even when due.
    ASSERT_NO_FATAL_FAILURE(ClickKeepConfig());
    EXPECT_FALSE(probe(frame).keep_config_check()->IsChecked());
    EXPECT_FALSE(probe(frame).config_timer().IsRunning());
    Record(SERIAL).config_countdown = 0;
    dongle->clear_received_frames();
    pump_for(QUIET_MS);
    EXPECT_TRUE(link_test::configure_frames(*dongle).empty());
    EXPECT_EQ(Record(SERIAL).config_countdown, 0);

    // Ticked again: every slot gets a new countdown and the cycle runs again.
    for (BeaconRecord& record : probe(frame).records())
        record.config_countdown = -1;
    ASSERT_NO_FATAL_FAILURE(ClickKeepConfig());
    EXPECT_TRUE(probe(frame).config_cycle_running());
    EXPECT_TRUE(probe(frame).config_timer().IsRunning()) << "set for the first beacon that falls due";
    for (const BeaconRecord& record : probe(frame).records()) {
        EXPECT_GE(record.config_countdown, 0);
        EXPECT_LT(record.config_countdown, 120);
    }
}

// The cycle's commands wait for the dongle on the link's thread, not on the
// window's: with a dongle that never acknowledges and several interval
// beacons due, a click on a header is handled while a command is pending,
// and the due beacons are sent one after the other, in table order.
TEST_F(DongleWindowTest, WindowAnswersAClickWhileACommandGoesUnacknowledged)
{
    dongle = sim::plug();
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    constexpr uint32_t BEACONS = 3;
    for (uint32_t b = 0; b < BEACONS; ++b)
        dongle->add_beacon(sim_beacon(SERIAL + b, "DUE" + std::to_string(b), REPORT_KIND_INTERVAL, -50,
                                      REPORT_PERIOD_MS, 0));
    ASSERT_TRUE(WaitRows(BEACONS));
    ASSERT_TRUE(pump_until([&] { return !link_test::configure_frames(*dongle).empty(); }, CONFIG_TICK_TIMEOUT_MS));
    ASSERT_TRUE(probe(frame).config_sender().busy());

    bool clicked = false;
    bool pending_at_click = false;
    probe(frame).list()->Bind(wxEVT_LIST_COL_CLICK, [&](wxListEvent& e) {
        clicked = true;
        pending_at_click = probe(frame).config_sender().busy() &&
                           link_test::configure_frames(*dongle).size() < BEACONS * LINK_COMMAND_ATTEMPTS;
        e.Skip();
    });
    ClickAt(HeaderPoint(COLUMN_NAME));
    ASSERT_TRUE(pump_until([&] { return clicked; }, INPUT_TIMEOUT_MS));
    EXPECT_TRUE(pending_at_click) << "the click waited for the dongle";

    // Every due beacon goes out three times, one after the other, never two
    // commands at once.
    ASSERT_TRUE(pump_until([&] { return link_test::configure_frames(*dongle).size() >= BEACONS * LINK_COMMAND_ATTEMPTS; },
                           static_cast<int>(BEACONS * LINK_COMMAND_ATTEMPTS * LINK_ACK_TIMEOUT_MS) + 5000));
    const auto frames = link_test::configure_frames(*dongle);
    std::vector<uint32_t> order;
    for (uint32_t b = 0; b < BEACONS; ++b) {
        order.push_back(PayloadSerial(frames[b * LINK_COMMAND_ATTEMPTS]));
        for (int attempt = 1; attempt < LINK_COMMAND_ATTEMPTS; ++attempt)
            EXPECT_EQ(PayloadSerial(frames[b * LINK_COMMAND_ATTEMPTS + attempt]), order.back())
                << "beacon " << b << " attempt " << attempt;
    }
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::unique(order.begin(), order.end()), order.end()) << "each due beacon once";
}

// ---- The cycle never undoes an edit ---------------------------------------------

// Runs `act` on the edit dialog once it is up, from inside its modal loop
// (a timer of the test's own looks for it).
class WhenEditDialogShown {
public:
    explicit WhenEditDialogShown(std::function<void(EditBeaconDialog2*)> act) : act_(std::move(act))
    {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<EditBeaconDialog2*>(window);
                if (dialog && dialog->IsModal() && dialog->IsShownOnScreen()) {
                    timer_.Stop();
                    act_(dialog);
                    return;
                }
            }
        });
        timer_.Start(POLL_MS);
    }

private:
    static constexpr int POLL_MS = 20;
    std::function<void(EditBeaconDialog2*)> act_;
    wxTimer timer_;
};

bool EditDialogOpen()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<EditBeaconDialog2*>(window); dialog && dialog->IsModal())
            return true;
    return false;
}

std::string PayloadName(const std::vector<uint8_t>& payload)
{
    std::string name;
    for (size_t k = 1; k <= BEACON_NAME_BYTES && payload[k] != 0; ++k)
        name += static_cast<char>(payload[k]);
    return name;
}

std::vector<std::string> PayloadNames(const sim::Dongle& dongle, uint32_t serial)
{
    std::vector<std::string> names;
    for (const auto& payload : link_test::configure_frames(dongle))
        if (PayloadSerial(payload) == serial)
            names.push_back(PayloadName(payload));
    return names;
}

// A beacon heard for the first time is due for the cycle on the next tick.
// That tick goes out even when the window was busy as it fell due, so that
// the ageing timer's handler ran before the cycle's (on a loaded machine,
// or behind a long handler): a tick that was already overdue when its timer
// was set must fire at once, not never.
TEST_F(DongleWindowTest, NewBeaconIsSentItsSettingsOnTheNextTickAlsoAfterABusyMoment)
{
    dongle = sim::plug();
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    // Long intervals: a tick that is not run goes unnoticed until the next report.
    constexpr uint32_t SLOW_PERIOD_MS = 30000;
    constexpr int BUSY_MS = 1500;  // past the due tick and the row's first fade
    constexpr uint32_t BEACONS = 3;
    for (uint32_t b = 0; b < BEACONS; ++b) {
        dongle->add_beacon(sim_beacon(SERIAL + b, "NEW" + std::to_string(b), REPORT_KIND_INTERVAL, -50,
                                      SLOW_PERIOD_MS, 0));
        ASSERT_TRUE(WaitRows(static_cast<int>(b + 1)));
        const double listed = now_ms();
        wxMilliSleep(BUSY_MS);  // the window's thread is held up
        const bool sent = pump_until(
            [&] {
                for (const auto& payload : link_test::configure_frames(*dongle))
                    if (PayloadSerial(payload) == SERIAL + b)
                        return true;
                return false;
            },
            CONFIG_TICK_TIMEOUT_MS);
        EXPECT_TRUE(sent) << "beacon " << b << " waited for its first command";
        std::printf("[figure] beacon %u listed to its first configure frame: %.0f ms\n", b, now_ms() - listed);
    }
}

struct EditTimingCase {
    const char* what;
    int busy_ms;       // the window's thread held up right after the beacon is listed
    int ok_after_ms;   // from the dialog being up to Enter
    uint32_t ack_delay_ms;
    // The beacon's next turn of the cycle falls due while OK's command waits
    // for its answer (as its two-minute turn may during an edit).
    bool turn_due_while_ok_waits;
};

void PrintTo(const EditTimingCase& c, std::ostream* out)
{
    *out << c.what;
}

class EditAgainstCycleTest : public DongleWindowTest, public testing::WithParamInterface<EditTimingCase> {};

// With the cycle running, a newly listed beacon is renamed by double click,
// typing and Enter, with OK before, during and after the cycle's first
// command to it, and with a turn of the cycle falling due while OK's command
// waits for its answer: once the new name has gone out, no later command carries
// the old one, and the row shows the new name from the beacon's reports.
TEST_P(EditAgainstCycleTest, ConfirmedNameIsNeverFollowedByTheOldOne)
{
    const EditTimingCase& c = GetParam();
    dongle = sim::plug();
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{false, c.ack_delay_ms, 1});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    // It reports at its own interval, as a beacon does: the table goes on
    // holding the old name for seconds after the beacon took the new one.
    constexpr uint16_t INTERVAL_S = 15;
    sim::BeaconSpec beacon = sim_beacon(SERIAL, "OLDNAME", REPORT_KIND_INTERVAL, -50, INTERVAL_S * 1000u, 0);
    beacon.interval_s = INTERVAL_S;
    dongle->add_beacon(beacon);
    ASSERT_TRUE(WaitRows(1));
    if (c.busy_ms > 0)
        wxMilliSleep(c.busy_ms);  // the window's thread held up: the case's point

    bool typed = false;
    WhenEditDialogShown act([&](EditBeaconDialog2* dialog) {
        dialog->name_text->SetFocus();
        pump_for(50);
        input.Char('A', wxMOD_CONTROL);
        input.Text("NEWNAME");
        pump_until([&] { return dialog->name_text->GetValue() == "NEWNAME"; }, INPUT_TIMEOUT_MS);
        typed = dialog->name_text->GetValue() == "NEWNAME";
        pump_for(c.ok_after_ms);
        input.Char(WXK_RETURN);
        if (c.turn_due_while_ok_waits) {
            const bool new_sent = pump_until(
                [&] {
                    const std::vector<std::string> names = PayloadNames(*dongle, SERIAL);
                    return std::find(names.begin(), names.end(), "NEWNAME") != names.end();
                },
                COMMAND_RESULT_TIMEOUT_MS);
            EXPECT_TRUE(new_sent);
            Record(SERIAL).config_countdown = 0;  // due on the next tick, before the answer comes
        }
    });
    MoveTo(RowPoint(0));
    input.MouseDblClick();
    // The dialog runs inside this wait and ends once the dongle answered.
    ASSERT_TRUE(pump_until([&] { return typed && !EditDialogOpen(); }, COMMAND_RESULT_TIMEOUT_MS * 2));
    ASSERT_TRUE(typed);
    // Two ticks more, and the beacon's next report, of its new name.
    pump_for(QUIET_MS);
    dongle->send_report_now(SERIAL);
    EXPECT_TRUE(pump_until([&] { return Cell(RowOfSerial(SERIAL), COLUMN_NAME) == "NEWNAME"; }, ROWS_TIMEOUT_MS));

    bool new_sent = false;
    std::string order;
    for (const auto& payload : link_test::configure_frames(*dongle)) {
        if (PayloadSerial(payload) != SERIAL)
            continue;
        const std::string name = PayloadName(payload);
        order += name + " ";
        if (name == "NEWNAME")
            new_sent = true;
        else
            EXPECT_FALSE(new_sent) << "the old settings went out after the new ones: " << order;
    }
    EXPECT_TRUE(new_sent) << order;
    pump_for(QUIET_MS);
    EXPECT_EQ(Cell(RowOfSerial(SERIAL), COLUMN_NAME), "NEWNAME") << "the edit stays: " << order;
}

INSTANTIATE_TEST_SUITE_P(
    Timings, EditAgainstCycleTest,
    testing::Values(EditTimingCase{"OkBeforeTheFirstTick", 0, 0, 300, false},
                    EditTimingCase{"OkWhileTheCyclesCommandWaitsForItsAnswer", 0, 900, 1500, true},
                    EditTimingCase{"OkAfterTheFirstTick", 0, 3000, 1500, true},
                    EditTimingCase{"WindowBusyWhenTheTickFellDue", 1500, 300, 1500, true}),
    [](const testing::TestParamInfo<EditTimingCase>& info) { return std::string(info.param.what); });

// ---- When the dongle does not answer at once ------------------------------------

// Message boxes are answered with OK and noted, so that a test can read what
// a box said while the edit dialog under it shows for real.
class MessageBoxes : public wxModalDialogHook {
public:
    struct Box {
        wxString message;
        wxString caption;
        bool over_edit_dialog = false;
        size_t frames_before = 0;  // configure frames the dongle had received when it came up
    };

    explicit MessageBoxes(const sim::Dongle& dongle) : dongle_(dongle) { Register(); }

    std::vector<Box> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;  // shown as usual
        shown.push_back(Box{box->GetMessage(), box->GetCaption(),
                            dynamic_cast<EditBeaconDialog2*>(box->GetParent()) != nullptr,
                            link_test::configure_frames(dongle_).size()});
        return wxID_OK;
    }

private:
    const sim::Dongle& dongle_;
};

// `window` or one of its children shows the text `label`.
bool ShowsText(const wxWindow* window, const wxString& label)
{
    for (const wxWindow* child : window->GetChildren()) {
        const auto* text = dynamic_cast<const wxStaticText*>(child);
        if ((text && text->IsShown() && text->GetLabel() == label) || ShowsText(child, label))
            return true;
    }
    return false;
}

struct WaitCase {
    const char* what;
    bool escape;  // Escape while OK waits; otherwise the dongle starts answering again
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.what;
}

class OkBehindTheCyclesCommandTest : public DongleWindowTest, public testing::WithParamInterface<WaitCase> {};

// OK while the cycle's command to the same beacon is still with the dongle:
// the dialog says what it waits for; Escape takes the new settings back
// before they are sent, and left to wait they go out after the cycle's
// command.
TEST_P(OkBehindTheCyclesCommandTest, DialogSaysItWaitsAndEscapeTakesTheUnsentCommandBack)
{
    const WaitCase& c = GetParam();
    dongle = sim::plug();
    // Unanswered, the cycle's command keeps the dongle busy for its three attempts.
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    sim::BeaconSpec beacon = sim_beacon(SERIAL, "OLDNAME", REPORT_KIND_INTERVAL, -50, REPORT_PERIOD_MS, 0);
    beacon.interval_s = 15;
    dongle->add_beacon(beacon);
    ASSERT_TRUE(WaitRows(1));
    ASSERT_TRUE(pump_until([&] { return !link_test::configure_frames(*dongle).empty(); }, CONFIG_TICK_TIMEOUT_MS))
        << "a newly listed beacon is due on the next tick";

    MessageBoxes boxes(*dongle);
    struct Seen {
        bool typed = false;
        bool cycle_busy_at_ok = false;
        bool says_waiting = false;
        bool ok_enabled = true;
        bool cancel_enabled = false;
        bool closed_by_escape = false;
        bool cycle_busy_at_close = false;
    } seen;
    WhenEditDialogShown act([&](EditBeaconDialog2* dialog) {
        dialog->name_text->SetFocus();
        pump_for(50);
        input.Char('A', wxMOD_CONTROL);
        input.Text("NEWNAME");
        seen.typed = pump_until([&] { return dialog->name_text->GetValue() == "NEWNAME"; }, INPUT_TIMEOUT_MS);
        seen.cycle_busy_at_ok = link_test::configure_frames(*dongle).size() < LINK_COMMAND_ATTEMPTS;
        input.Char(WXK_RETURN);
        seen.says_waiting =
            pump_until([&] { return ShowsText(dialog, "Waiting for the dongle..."); }, INPUT_TIMEOUT_MS);
        seen.ok_enabled = dialog->ok_button->IsEnabled();
        seen.cancel_enabled = dialog->cancel_button->IsEnabled();
        if (c.escape) {
            input.Char(WXK_ESCAPE);
            seen.closed_by_escape = pump_until([&] { return !dialog->IsModal(); }, INPUT_TIMEOUT_MS);
            seen.cycle_busy_at_close = link_test::configure_frames(*dongle).size() < LINK_COMMAND_ATTEMPTS;
        } else {
            dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
        }
    });
    MoveTo(RowPoint(0));
    input.MouseDblClick();
    // The dialog runs inside this wait.
    ASSERT_TRUE(pump_until([&] { return seen.typed && !EditDialogOpen(); }, COMMAND_RESULT_TIMEOUT_MS * 2));
    ASSERT_TRUE(seen.cycle_busy_at_ok) << "the cycle's command had ended before OK: nothing to wait for";
    EXPECT_TRUE(seen.says_waiting);
    EXPECT_FALSE(seen.ok_enabled) << "no second OK while the first waits";
    EXPECT_TRUE(seen.cancel_enabled) << "the unsent command can be taken back";

    if (c.escape) {
        EXPECT_TRUE(seen.closed_by_escape);
        EXPECT_TRUE(seen.cycle_busy_at_close) << "Escape waited for the dongle";
        // The cycle's command ends unanswered; the taken-back one would go next.
        ASSERT_TRUE(pump_until([&] { return link_test::configure_frames(*dongle).size() >= LINK_COMMAND_ATTEMPTS; },
                               COMMAND_RESULT_TIMEOUT_MS));
        pump_for(static_cast<int>(LINK_ACK_TIMEOUT_MS) + QUIET_MS);
        const std::vector<std::string> names = PayloadNames(*dongle, SERIAL);
        EXPECT_EQ(std::count(names.begin(), names.end(), "NEWNAME"), 0)
            << "sent: " << testing::PrintToString(names);
        EXPECT_EQ(Cell(RowOfSerial(SERIAL), COLUMN_NAME), "OLDNAME");
    } else {
        const std::vector<std::string> names = PayloadNames(*dongle, SERIAL);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "NEWNAME") << "after the cycle's command: " << testing::PrintToString(names);
        EXPECT_EQ(std::count(names.begin(), names.end(), "NEWNAME"), 1);
        EXPECT_TRUE(pump_until([&] { return Cell(RowOfSerial(SERIAL), COLUMN_NAME) == "NEWNAME"; },
                               ROWS_TIMEOUT_MS));
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().message.utf8_str().data();
}

INSTANTIATE_TEST_SUITE_P(
    WhileWaiting, OkBehindTheCyclesCommandTest,
    testing::Values(WaitCase{"EscapeTakesItBack", true}, WaitCase{"LeftToWaitItGoesOut", false}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.what); });

// With the dongle not answering, a beacon's turn of the cycle comes again
// after a pause that grows with each unanswered turn, never on the next
// tick, and the status bar says how many beacons the cycle could not reach
// until they answer again.
TEST_F(DongleWindowTest, UnansweredCycleWaitsLongerEachTurnAndTheStatusBarCountsTheBeaconsNotReached)
{
    dongle = sim::plug();
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    OpenWindow();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(probe(frame).keep_config_check()->IsChecked());
    constexpr uint32_t BEACONS = 2;
    for (uint32_t b = 0; b < BEACONS; ++b)
        dongle->add_beacon(sim_beacon(SERIAL + b, "FAR" + std::to_string(b), REPORT_KIND_INTERVAL, -50,
                                      REPORT_PERIOD_MS, 0));
    ASSERT_TRUE(WaitRows(BEACONS));

    const std::string connected = "Connected to rf-dongle";
    std::vector<std::string> statuses;
    const auto note_status = [&] {
        const std::string now = probe(frame).status_bar()->GetStatusText(0).utf8_str().data();
        if (statuses.empty() || statuses.back() != now)
            statuses.push_back(now);
    };
    const auto frame_times = [&](uint32_t serial) {
        std::vector<uint64_t> times;
        for (const sim::ReceivedFrame& f : dongle->received_frames())
            if (!f.payload.empty() && f.payload[0] == CMD_CONFIGURE_BEACON && PayloadSerial(f.payload) == serial)
                times.push_back(f.time_ms);
        return times;
    };
    // The pause after the first and the second unanswered turn in a row, in ticks.
    constexpr int PAUSE_TICKS[] = {CONFIG_COUNTDOWN_RETRY, 2 * CONFIG_COUNTDOWN_RETRY};
    constexpr size_t MISSES = std::size(PAUSE_TICKS);
    constexpr size_t UNANSWERED_FRAMES = MISSES * LINK_COMMAND_ATTEMPTS;
    // Each turn is three attempts; two turns for each beacon, one after the
    // other, with the pauses between: about 25 s.
    constexpr int MISSES_TIMEOUT_MS = 45000;
    ASSERT_TRUE(pump_until(
        [&] {
            note_status();
            for (uint32_t b = 0; b < BEACONS; ++b)
                if (frame_times(SERIAL + b).size() < UNANSWERED_FRAMES)
                    return false;
            return true;
        },
        MISSES_TIMEOUT_MS));
    // From now on the dongle answers: each beacon's next turn reaches it.
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
    constexpr int ANSWERED_TIMEOUT_MS = 30000;  // the second pause and a turn, with room
    EXPECT_TRUE(pump_until(
        [&] {
            note_status();
            return statuses.back() == connected && frame_times(SERIAL + BEACONS - 1).size() > UNANSWERED_FRAMES;
        },
        ANSWERED_TIMEOUT_MS));

    const std::vector<std::string> expected_counts = {
        connected + " - 1 beacon did not answer the keep-in-config-mode command",
        connected + " - 2 beacons did not answer the keep-in-config-mode command"};
    for (const std::string& text : expected_counts)
        EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), text) != statuses.end())
            << text << " never shown; shown: " << testing::PrintToString(statuses);
    EXPECT_EQ(statuses.back(), connected) << "once every beacon answered";

    for (uint32_t b = 0; b < BEACONS; ++b) {
        SCOPED_TRACE(testing::Message() << "beacon " << b);
        const std::vector<uint64_t> times = frame_times(SERIAL + b);
        ASSERT_EQ(times.size(), UNANSWERED_FRAMES + 1) << "then one answered turn";
        for (size_t miss = 0; miss < MISSES; ++miss) {
            // From the turn's last attempt: its answer's wait, then the pause
            // (a tick may come at once after the answer).
            const uint64_t last_attempt = times[(miss + 1) * LINK_COMMAND_ATTEMPTS - 1];
            const uint64_t next_turn = times[(miss + 1) * LINK_COMMAND_ATTEMPTS];
            const uint64_t least =
                LINK_ACK_TIMEOUT_MS + static_cast<uint64_t>((PAUSE_TICKS[miss] - 1) * CONFIG_TICK.count());
            std::printf("[figure] beacon %u, after unanswered turn %zu: next turn %llu ms after the last attempt\n",
                        b, miss + 1, static_cast<unsigned long long>(next_turn - last_attempt));
            EXPECT_GE(next_turn - last_attempt, least) << "after unanswered turn " << miss + 1;
        }
    }
}

// A configure the dongle does not confirm, through the main window: the
// message names the beacon and says the dongle did not confirm, after the
// command's three attempts; the dialog stays open with what was typed; the
// row goes on showing what the beacon last reported.
TEST_F(DongleWindowTest, UnconfirmedEditSaysSoKeepsWhatWasTypedAndTheRowAsReported)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithBeacons());
    ASSERT_NO_FATAL_FAILURE(ClickKeepConfig());  // unticked: the dialog's command is the only one
    // The beacon is out of reach: no answer and no reports.
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    dongle->set_beacon_silent(SERIAL, true);
    dongle->clear_received_frames();

    MessageBoxes boxes(*dongle);
    struct Seen {
        bool typed = false;
        bool box = false;
        double ok_to_box_ms = 0;
        bool open_after = false;
        wxString name_after;
        wxString interval_after;
        wxString row_name_meanwhile;
    } seen;
    WhenEditDialogShown act([&](EditBeaconDialog2* dialog) {
        dialog->name_text->SetFocus();
        pump_for(50);
        input.Char('A', wxMOD_CONTROL);
        input.Text("GARDEN");
        // The keys land before the focus moves on.
        const bool name_typed =
            pump_until([&] { return dialog->name_text->GetValue() == "GARDEN"; }, INPUT_TIMEOUT_MS);
        dialog->interval_spin->SetFocus();
        pump_for(50);
        input.Char('A', wxMOD_CONTROL);
        input.Text("33");
        seen.typed = name_typed &&
                     pump_until([&] { return dialog->interval_spin->GetTextValue() == "33"; }, INPUT_TIMEOUT_MS);
        const double ok_at = now_ms();
        input.Char(WXK_RETURN);
        seen.box = pump_until([&] { return !boxes.shown.empty(); }, COMMAND_RESULT_TIMEOUT_MS);
        seen.ok_to_box_ms = now_ms() - ok_at;
        pump_for(100);
        seen.open_after = dialog->IsModal() && dialog->ok_button->IsEnabled() && dialog->cancel_button->IsEnabled();
        seen.name_after = dialog->name_text->GetValue();
        seen.interval_after = dialog->interval_spin->GetTextValue();
        seen.row_name_meanwhile = Cell(RowOfSerial(SERIAL), COLUMN_NAME);
        input.Char(WXK_ESCAPE);  // giving up
    });
    MoveTo(RowPoint(RowOfSerial(SERIAL)));
    input.MouseDblClick();
    ASSERT_TRUE(pump_until([&] { return seen.typed && !EditDialogOpen(); }, COMMAND_RESULT_TIMEOUT_MS * 2));
    ASSERT_TRUE(seen.box) << "no message";
    std::printf("[figure] OK to the failure message: %.0f ms\n", seen.ok_to_box_ms);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const MessageBoxes::Box& box = boxes.shown[0];
    const std::string message = box.message.utf8_str().data();
    EXPECT_NE(message.find("beacon KITCHEN1 (serial number 000000258)"), std::string::npos)
        << "named as the list shows it, not by the name it never took: " << message;
    EXPECT_NE(message.find("The dongle did not confirm"), std::string::npos) << message;
    EXPECT_EQ(box.caption, "Configuration failed");
    EXPECT_TRUE(box.over_edit_dialog);
    EXPECT_EQ(box.frames_before, static_cast<size_t>(LINK_COMMAND_ATTEMPTS)) << "after the three attempts";
    EXPECT_TRUE(seen.open_after) << "the dialog stays to try again";
    EXPECT_EQ(seen.name_after, "GARDEN");
    EXPECT_EQ(seen.interval_after, "33");
    EXPECT_EQ(seen.row_name_meanwhile, "KITCHEN1");

    // Given up: nothing more goes out, and the row stays as the beacon last reported.
    pump_for(QUIET_MS);
    const auto frames = link_test::configure_frames(*dongle);
    EXPECT_EQ(frames.size(), static_cast<size_t>(LINK_COMMAND_ATTEMPTS));
    for (const auto& payload : frames)
        EXPECT_EQ(payload, ExpectedPayload(SERIAL, "GARDEN", 33, 0));
    const int row = RowOfSerial(SERIAL);
    EXPECT_EQ(Cell(row, COLUMN_NAME), "KITCHEN1");
    EXPECT_EQ(Cell(row, COLUMN_INTERVAL_BATTERY), "10s/----");
    EXPECT_EQ(probe(frame).status_bar()->GetStatusText(0), "Connected to rf-dongle");
}

#endif  // MORV_TEST_WITH_SIM

}  // namespace
