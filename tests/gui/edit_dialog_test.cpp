// The edit dialog: its layout, what it shows for a beacon, what OK sends
// (seen at the simulated dongle through a running link), Cancel and close
// requests, and the failure message.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "gui/edit_dialog.h"
#include "link/link.h"
#include "platform/platform.h"
#include "sim/sim.h"
#include "link_test_support.h"
#include "tests/gui/gui_test_support.h"

// Failures of expected dialogs become test failures.
class GTestModalHook;
// The macro has to be defined before the header is read, since the header supplies its own hook
// class only when none is named. The class derives from a type in that same header, so it can only
// be declared above and gets its body afterwards.
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

class GTestModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    // ADD_FAILURE records the failure without leaving the function, so the code that opened the
    // unexpected or missing dialog runs on and the modal loop can still be ended in the usual way.
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_str().data(); }
};

namespace {

using gui_test::click_button;
using gui_test::pump_for;
using gui_test::pump_until;

constexpr uint32_t CONNECT_TIMEOUT_MS = 20000;
constexpr uint32_t CONNECT_POLL_MS = 20;
constexpr int MODAL_GUARD_MS = 30000;  // a dialog still open after this is a failure

const std::vector<uint8_t> NO_NAME(BEACON_NAME_BYTES, BEACON_NO_NAME_BYTE);

// Takes the characters up to the first NUL and leaves the terminator out. A name with a NUL inside
// it must therefore be written as a byte list, as some cases below do.
std::vector<uint8_t> Bytes(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

BeaconRecord Record(uint32_t serial, const std::vector<uint8_t>& name, int8_t tx_level, uint16_t interval)
{
    // The braces zero the whole record, so a name shorter than the field is followed by NULs:
    // "ABC" becomes A, B, C and then zeros. The copy below is bounded by the field size, so a
    // longer name is cut rather than written past it.
    BeaconRecord record{};
    record.serial_number = serial;
    std::memcpy(record.name, name.data(), std::min(name.size(), BEACON_NAME_BYTES));
    record.tx_level = tx_level;
    record.interval = interval;
    record.report_kind = REPORT_KIND_INTERVAL;
    record.rssi = -60;
    record.packet_count = 3;
    record.number = 1;
    return record;
}

// The configure payload as the beacon must receive it, written out here
// rather than built by the code under test.
std::vector<uint8_t> ExpectedPayload(uint32_t serial, std::vector<uint8_t> name, int8_t tx_level,
                                     uint16_t interval)
{
    // Pads a short name with zeros and cuts a long one, so the fields after it stand at fixed
    // offsets whatever the case passes in.
    name.resize(BEACON_NAME_BYTES, 0);
    std::vector<uint8_t> payload;
    payload.push_back(CMD_CONFIGURE_BEACON);
    for (uint8_t b : name)
        payload.push_back(b);
    // Both numbers go out high byte first: interval 42 is 0x00 0x2A, and serial 0x01020304 is 01
    // 02 03 04, the shift running 24, 16, 8, 0.
    payload.push_back(static_cast<uint8_t>(interval >> 8));
    payload.push_back(static_cast<uint8_t>(interval & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        payload.push_back(static_cast<uint8_t>(serial >> shift));
    // The signed level is sent as its two's complement byte, so -20 becomes 0xEC.
    payload.push_back(static_cast<uint8_t>(tx_level));
    return payload;
}

// Test names and printed parameters from a case's description.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    // GoogleTest accepts only letters, digits and underscores in these names and wants them unique
    // within a suite, so "no name" turns into "no_name". Two descriptions that differ only in
    // punctuation would collide.
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The link needs somewhere to post reports. These tests look only at what the dongle receives, so
// the reports are dropped.
class NullSink : public BeaconReportSink {
public:
    void PostBeaconReport(const uint8_t*) override {}
};

// One link over one simulated dongle per test process, started by the first
// test that needs it and stopped after the last test.
class LinkEnvironment : public ::testing::Environment {
public:
    // Returns the shared dongle once the link is connected, or null when that takes longer than
    // the timeout. Only the first call plugs in and starts the link; each later call reuses them
    // but still waits, so a test that finds the link down gets a fresh waiting period. Callers
    // must check for null.
    static std::shared_ptr<sim::Dongle> ConnectedDongle()
    {
        if (!dongle) {
            dongle = sim::plug();
            link_start(&sink);
            started = true;
        }
        const uint32_t start = platform::tick_count_ms();
        while (link_get_status() != LINK_STATUS_CONNECTED) {
            if (platform::tick_count_ms() - start > CONNECT_TIMEOUT_MS)
                return nullptr;
            platform::sleep_ms(CONNECT_POLL_MS);
        }
        return dongle;
    }

    // GoogleTest calls this once, after the last test. The link is shut down first, so that it no
    // longer runs when the dongle is released and the simulation reset. When no test asked for the
    // link, there is nothing to shut down.
    void TearDown() override
    {
        if (started)
            link_shutdown();
        dongle.reset();
        sim::reset();
    }

private:
    // The link is given this object's address, so it has to outlive the link; static storage takes
    // care of that.
    static inline NullSink sink;
    static inline std::shared_ptr<sim::Dongle> dongle;
    static inline bool started = false;
};

// Registering from a variable's initializer puts the environment in place before the tests run,
// without touching main. GoogleTest takes ownership of the object and deletes it, so nothing here
// may.
const auto* const link_environment = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

constexpr int COMMAND_RESULT_TIMEOUT_MS = 9000;  // three unanswered attempts of 2 s, with room

// OK hands the command to the link and shows that the dialog waits; the
// dialog ends when the result comes back, events being handled meanwhile.
void ClickOkAndWaitForTheResult(EditBeaconDialog2* dialog)
{
    click_button(dialog->ok_button);
    EXPECT_FALSE(dialog->ok_button->IsEnabled()) << "OK is disabled while the command waits";
    EXPECT_TRUE(wxIsBusy()) << "the busy pointer shows";
    EXPECT_TRUE(pump_until([dialog] { return dialog->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS));
}

// Shows the dialog modally, runs `inside` from within its modal loop and
// returns what ShowModal returned.
int RunModal(EditBeaconDialog2* dialog, std::function<void()> inside)
{
    // The timer lives on the stack and stops when this function returns, so it cannot fire for a
    // dialog that has been deleted.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [dialog](wxTimerEvent&) {
        // EndModal is valid only while the modal loop runs, hence the check. wxID_ABORT differs
        // from both wxID_OK and wxID_CANCEL, so a caller's check of the result fails as well.
        if (dialog->IsModal()) {
            ADD_FAILURE() << "the dialog did not end";
            dialog->EndModal(wxID_ABORT);
        }
    });
    guard.StartOnce(MODAL_GUARD_MS);
    // Queued before the loop exists and run once ShowModal handles events. ShowModal blocks until
    // the dialog ends, so `inside` may capture the caller's locals by reference.
    dialog->CallAfter(std::move(inside));
    return dialog->ShowModal();
}

// A dialog for one edit, deleted by its owner as the main window does.
using DialogPtr = std::unique_ptr<EditBeaconDialog2>;

// The dialog comes back filled but not shown. Its controls can be checked directly, or it can be
// handed to RunModal.
DialogPtr LoadedDialog(const BeaconRecord& record)
{
    DialogPtr dialog(new EditBeaconDialog2(nullptr, -1, wxDefaultPosition, wxDefaultSize));
    dialog->LoadBeacon(record);
    return dialog;
}

// ---- Layout ------------------------------------------------------------

TEST(EditDialogLayout, DesignerLayout)
{
    // LoadBeacon is not called here, so everything below is the state the constructor leaves: no
    // name, no TX level entries and the hints hidden.
    DialogPtr dialog(new EditBeaconDialog2(nullptr));
    EXPECT_EQ(dialog->GetName(), "id");
    EXPECT_EQ(dialog->GetTitle(), "Edit Beacon:");
    // Only these four style bits are compared. Caption and resize border must be set, system menu
    // and close box clear; other bits do not matter.
    EXPECT_EQ(dialog->GetWindowStyleFlag() & (wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX),
              wxCAPTION | wxRESIZE_BORDER);

    struct Control {
        long id;
        const char* name;
        wxWindow* window;
    };
    const Control controls[] = {
        {EditBeaconDialog2::ID_STATICTEXT2, "ID_STATICTEXT2", dialog->name_label},
        {EditBeaconDialog2::ID_STATICTEXT1, "ID_STATICTEXT1", dialog->tx_level_label},
        {EditBeaconDialog2::ID_STATICTEXT3, "ID_STATICTEXT3", dialog->interval_label},
        {EditBeaconDialog2::ID_TEXTCTRL1, "ID_TEXTCTRL1", dialog->name_text},
        {EditBeaconDialog2::ID_CHOICE1, "ID_CHOICE1", dialog->tx_level_choice},
        {EditBeaconDialog2::ID_SPINCTRL1, "ID_SPINCTRL1", dialog->interval_spin},
        {EditBeaconDialog2::ID_BUTTON1, "ID_BUTTON1", dialog->ok_button},
        {EditBeaconDialog2::ID_BUTTON2, "ID_BUTTON2", dialog->cancel_button},
    };
    // Starting from 0 and demanding a strict rise shows in one pass that the identifiers are
    // positive, in order and distinct.
    long previous = 0;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.id, previous) << "identifiers are drawn in declaration order";
        // wxDialog handles buttons with the two standard identifiers by itself, so the dialog's
        // own buttons must not carry them.
        EXPECT_NE(c.id, wxID_OK);
        EXPECT_NE(c.id, wxID_CANCEL);
        EXPECT_EQ(dialog->FindWindow(c.id), c.window);
        EXPECT_EQ(c.window->GetName(), c.name);
        previous = c.id;
    }

    auto* grid = dynamic_cast<wxFlexGridSizer*>(dialog->GetSizer());
    // Fatal, because the checks below go through the pointer, which is null if the sizer is of
    // another kind.
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetRows(), 4) << "labels, fields, hints under the fields, the dongle's word";
    EXPECT_EQ(grid->GetCols(), 5);
    EXPECT_EQ(grid->GetVGap(), 0);
    EXPECT_EQ(grid->GetHGap(), 0);
    EXPECT_TRUE(grid->IsColGrowable(0));
    EXPECT_TRUE(grid->IsRowGrowable(0));
    // Extra width goes to the first column alone, the one that holds the name, and extra height to
    // the first row.
    for (size_t col = 1; col < 5; ++col) {
        EXPECT_FALSE(grid->IsColGrowable(col)) << col;
    }
    for (size_t row = 1; row < 4; ++row) {
        EXPECT_FALSE(grid->IsRowGrowable(row)) << row;
    }

    const int centred = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
    const int expand = wxALL | wxEXPAND;
    // One expected entry of the sizer, in the order the items were added, which is row by row. The
    // flags are compared whole, so an additional flag fails the test just as a missing one does.
    struct Cell {
        wxWindow* window;  // null: a 50 x 20 spacer
        int proportion;
        int flags;
        const char* text;
    };
    const Cell cells[] = {
        {dialog->name_label, 1, centred, "Name"},
        {dialog->tx_level_label, 1, centred, "Tx level (dBm)"},
        {dialog->interval_label, 1, centred, "Sending interval (s)"},
        {nullptr, 1, centred, nullptr},
        {nullptr, 1, centred, nullptr},
        {dialog->name_text, 4, expand, nullptr},
        {dialog->tx_level_choice, 1, expand, nullptr},
        {dialog->interval_spin, 1, expand, nullptr},
        {dialog->ok_button, 1, centred, "OK"},
        {dialog->cancel_button, 1, centred, "Cancel"},
    };
    // Ten cells are listed for the first two rows, and ten more items fill the other two: 4 rows
    // of 5 make 20. Fatal, because the lookups below would get null for an index past the end.
    ASSERT_EQ(grid->GetItemCount(), std::size(cells) + 10);
    // The hints and the dongle's word: in place, and hidden while there is nothing to say.
    EXPECT_EQ(grid->GetItem(10)->GetWindow(), dialog->name_hint);
    // An item's index is row * 5 + column. Item 12 is row 2, column 2, right under the interval
    // field; 10 is under the name and 15 starts the last row.
    EXPECT_EQ(grid->GetItem(12)->GetWindow(), dialog->interval_hint);
    EXPECT_EQ(grid->GetItem(15)->GetWindow(), dialog->dongle_text);
    // The casts give the list a single element type, which the loop needs to deduce it from
    // controls of different classes.
    for (wxWindow* hint : {static_cast<wxWindow*>(dialog->name_hint), static_cast<wxWindow*>(dialog->interval_hint),
                           static_cast<wxWindow*>(dialog->dongle_text)})
        EXPECT_FALSE(hint->IsShown()) << hint->GetName();
    for (size_t i = 0; i < std::size(cells); ++i) {
        SCOPED_TRACE(i);
        const wxSizerItem* item = grid->GetItem(i);
        const Cell& cell = cells[i];
        EXPECT_EQ(item->GetProportion(), cell.proportion);
        EXPECT_EQ(item->GetFlag(), cell.flags);
        EXPECT_EQ(item->GetBorder(), 5);
        if (cell.window) {
            EXPECT_EQ(item->GetWindow(), cell.window);
        } else {
            ASSERT_TRUE(item->IsSpacer());
            EXPECT_EQ(item->GetSpacer(), wxSize(50, 20));
        }
        if (cell.text) {
            EXPECT_EQ(cell.window->GetLabel(), cell.text);
        }
    }

    EXPECT_EQ(dialog->interval_spin->GetMin(), 4);
    EXPECT_EQ(dialog->interval_spin->GetMax(), 99);
    ASSERT_NE(dialog->interval_spin->GetToolTip(), nullptr);
    EXPECT_EQ(dialog->interval_spin->GetToolTip()->GetTip(), "Range 4..99s.\n");
    EXPECT_EQ(dialog->tx_level_choice->GetCount(), 0u);
    EXPECT_TRUE(dialog->name_text->IsEmpty());
    EXPECT_EQ(dialog->GetMinSize(), dialog->GetSize()) << "fitted, and no smaller";
}

// ---- What the dialog shows -----------------------------------------------

TEST(EditDialogTxLevels, IndexOfEveryLevel)
{
    // The index is the position in the dialog's list, and 5, one past its last entry, stands for a
    // level that is not in it. Only exact matches count: -5 is not rounded to 0 or -10. The last
    // two cases are the ends of the int8_t range.
    const std::pair<int, int> cases[] = {{5, 0}, {0, 1}, {-10, 2}, {-20, 3}, {-30, 4},
                                         {1, 5}, {-5, 5}, {127, 5}, {-128, 5}};
    for (const auto& [level, index] : cases)
        EXPECT_EQ(TxLevelIndex(static_cast<int8_t>(level)), index) << level;
}

// One reported beacon and what the dialog must show for it. `selection` is the index in the TX
// level list, or wxNOT_FOUND for a level the list does not hold.
struct LoadCase {
    const char* what;
    uint32_t serial;
    std::vector<uint8_t> name;
    int8_t tx_level;
    wxString name_text;
    wxString title;
    int selection;
};

class EditDialogLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EditDialogLoad, ShowsTheBeacon)
{
    const LoadCase& c = GetParam();
    // The interval 42 lies inside the spin control's range of 4 to 99, so it must come back
    // unchanged in every case.
    DialogPtr dialog = LoadedDialog(Record(c.serial, c.name, c.tx_level, 42));
    EXPECT_EQ(dialog->name_text->GetValue(), c.name_text);
    EXPECT_EQ(dialog->GetTitle(), c.title);
    EXPECT_EQ(dialog->tx_level_choice->GetSelection(), c.selection);
    EXPECT_EQ(dialog->interval_spin->GetValue(), 42);
    // The levels are right-aligned in three places. The list is the same for each beacon, even
    // when its own level is not among the entries.
    const wxString entries[] = {"  5 (2)", "  0 (3)", "-10 (4)", "-20 (5)", "-30 (6)"};
    ASSERT_EQ(dialog->tx_level_choice->GetCount(), std::size(entries));
    for (unsigned i = 0; i < std::size(entries); ++i)
        EXPECT_EQ(dialog->tx_level_choice->GetString(i), entries[i]);
    EXPECT_EQ(dialog->beacon.serial_number, c.serial);
    EXPECT_EQ(dialog->beacon.packet_count, 3u) << "the whole record is copied";
}

// A beacon without a name shows an empty name, as everywhere else.
const wchar_t NO_NAME_TEXT[] = L"";

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDialogLoad,
    ::testing::Values(
        LoadCase{"short name", 123, Bytes("ABC"), 0, "ABC", "Edit:< 000000123 @ ABC >", 1},
        LoadCase{"ten-digit serial", 4294967295u, Bytes("KITCHEN1"), -30, "KITCHEN1",
                 "Edit:< 4294967295 @ KITCHEN1 >", 4},
        LoadCase{"no name", 1, NO_NAME, 5, NO_NAME_TEXT,
                 wxString(L"Edit:< 000000001 @ ") + NO_NAME_TEXT + " >", 0},
        LoadCase{"name ends at its first NUL", 70000, {'A', 'B', 0, 'C', 'D'}, -20, "AB",
                 "Edit:< 000070000 @ AB >", 3},
        LoadCase{"bytes are ISO 8859-1", 5, {0xC4, 0xE9, 0xB5}, -10, L"\u00C4\u00E9\u00B5",
                 L"Edit:< 000000005 @ \u00C4\u00E9\u00B5 >", 2},
        LoadCase{"level outside the table", 9, Bytes("X"), 7, "X", "Edit:< 000000009 @ X >", wxNOT_FOUND},
        LoadCase{"lowest level", 9, Bytes("X"), -128, "X", "Edit:< 000000009 @ X >", wxNOT_FOUND},
        // Shown made safe in the title; the box would drop the controls and
        // keep the rest, a name nobody typed: it starts empty.
        LoadCase{"heard name with controls", 7, {0x1B, ']', '0', ';', 'P', 'W', 'N', 0x07}, 0, "",
                 L"Edit:< 000000007 @ \uFFFD]0;PWN\uFFFD >", 1}),
    CaseName<LoadCase>);

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.what;
}

// ---- What OK sends -------------------------------------------------------

class EditDialogLinked : public ::testing::Test {
protected:
    // The dongle is shared by all linked tests, so the acknowledgement policy and the recorded
    // frames are put back to a known state before each one. A failed assertion here skips the test
    // body, which may therefore use `dongle` unchecked.
    void SetUp() override
    {
        dongle = LinkEnvironment::ConnectedDongle();
        ASSERT_NE(dongle, nullptr) << "the link did not connect to the simulated dongle";
        dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
        dongle->clear_received_frames();
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and then there is no dongle. The policy is
        // restored so that a test which withholds acknowledgements does not affect the next one.
        if (dongle)
            dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
    }

    std::shared_ptr<sim::Dongle> dongle;
};

// A reported beacon, the edits made to it and the settings that must go out. An empty optional
// leaves the control alone, which is not the same as an empty string: `{}` keeps the name, while
// wxString() clears it.
struct OkCase {
    const char* what;
    std::vector<uint8_t> name;   // as reported
    int8_t tx_level;             // as reported
    uint16_t interval;           // as reported
    std::optional<wxString> name_text;      // typed over the name
    std::optional<int> selection;           // chosen TX level
    std::optional<wxString> interval_text;  // in the spin control
    std::vector<uint8_t> sent_name;
    int8_t sent_tx_level;
    uint16_t sent_interval;
};

class EditDialogOk : public EditDialogLinked, public ::testing::WithParamInterface<OkCase> {};

TEST_P(EditDialogOk, SendsTheEditedSettings)
{
    const OkCase& c = GetParam();
    // Four different bytes, so a serial number sent in the wrong byte order cannot pass.
    constexpr uint32_t serial = 0x01020304;
    DialogPtr dialog = LoadedDialog(Record(serial, c.name, c.tx_level, c.interval));
    const int result = RunModal(dialog.get(), [&] {
        if (c.name_text)
            dialog->name_text->ChangeValue(*c.name_text);
        if (c.selection)
            dialog->tx_level_choice->SetSelection(*c.selection);
        // The text overload puts the string itself into the box, blanks included. The integer
        // overload could not express " 42 ".
        if (c.interval_text)
            dialog->interval_spin->SetValue(*c.interval_text);
        ClickOkAndWaitForTheResult(dialog.get());
    });
    EXPECT_EQ(result, wxID_OK);
    const auto frames = link_test::configure_frames(*dongle);
    // Exactly one frame: the acknowledged command is not repeated. Fatal, since the next line
    // reads the first element.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(serial, c.sent_name, c.sent_tx_level, c.sent_interval));
}

// The shorter name shows that nothing of the old one is left behind: LONGNAME replaced by AB goes
// out as A, B and six zeros. Reported intervals are brought into range, 0 to 4 and 300 to 99. A
// level of 7 has no entry, so with nothing chosen it goes back as 7; choosing entry 3 sends -20.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditDialogOk,
    ::testing::Values(
        OkCase{"unchanged", Bytes("ABC"), 0, 10, {}, {}, {}, Bytes("ABC"), 0, 10},
        OkCase{"no name sent back unchanged", NO_NAME, -10, 10, {}, {}, {}, NO_NAME, -10, 10},
        OkCase{"cleared name of a beacon without one", NO_NAME, 0, 10, wxString(), {}, {}, NO_NAME, 0, 10},
        OkCase{"shorter name: NUL, then zeros", Bytes("LONGNAME"), 0, 10, wxString("AB"), {}, {},
               {'A', 'B', 0, 0, 0, 0, 0, 0}, 0, 10},
        OkCase{"eight characters: no NUL", Bytes("A"), 0, 10, wxString("KITCHEN1"), {}, {},
               Bytes("KITCHEN1"), 0, 10},
        OkCase{"ISO 8859-1 characters", Bytes("A"), 0, 10, wxString(L"\u00C4\u00E9\u00FF"), {}, {},
               {0xC4, 0xE9, 0xFF}, 0, 10},
        // Put there by a program, not typed: the box itself refuses such
        // characters. The name keeps the rest.
        OkCase{"character outside ISO 8859-1", Bytes("ABC"), 0, 10, wxString(L"A\u03A9B"), {}, {}, Bytes("AB"),
               0, 10},
        OkCase{"control characters", Bytes("ABC"), 0, 10, wxString(L"A\tB\u0085C"), {}, {}, Bytes("ABC"), 0, 10},
        OkCase{"chosen level", Bytes("A"), 0, 10, {}, 3, {}, Bytes("A"), -20, 10},
        OkCase{"level from the table for one outside it", Bytes("A"), -128, 10, {}, 0, {}, Bytes("A"), 5,
               10},
        OkCase{"level outside the table, none chosen", Bytes("A"), 7, 10, {}, {}, {}, Bytes("A"), 7, 10},
        OkCase{"reported interval below 4", Bytes("A"), 0, 0, {}, {}, {}, Bytes("A"), 0, 4},
        OkCase{"reported interval above 99", Bytes("A"), 0, 300, {}, {}, {}, Bytes("A"), 0, 99},
        OkCase{"interval with blanks around it", Bytes("A"), 0, 50, {}, {}, wxString(" 42 "), Bytes("A"), 0, 42}),
    CaseName<OkCase>);

void PrintTo(const OkCase& c, std::ostream* os)
{
    *os << c.what;
}

// ---- Typing and clicking ---------------------------------------------------

// Moves the pointer to the middle of a window and clicks it.
void ClickWithMouse(wxUIActionSimulator& ui, wxWindow* window)
{
    // The simulator works in screen coordinates. With x = 100 and a width of 80 the pointer goes
    // to 140. Events are handled between the move and the click, so the window has seen the
    // pointer arrive before the button goes down.
    const wxRect rect = window->GetScreenRect();
    ui.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
    wxYield();
    ui.MouseClick();
    wxYield();
}

// Uses real key and pointer events, so the dialog must be shown and raised first. The control's
// own filtering applies, unlike with ChangeValue, and the text afterwards may differ from `text`.
void TypeInto(wxUIActionSimulator& ui, wxWindow* window, const char* text)
{
    ClickWithMouse(ui, window);
    window->SetFocus();
    wxYield();
    ui.Char('A', wxMOD_CONTROL);  // select what is there, so typing replaces it
    wxYield();
    ui.Text(text);
    wxYield();
}

// Declared early because the next test uses it ahead of its definition.
void FocusAndSelectAll(wxUIActionSimulator& ui, wxWindow* window);

// OK with the mouse, then Cancel if the entry was refused (the hint up), so
// that the modal loop ends either way.
void ClickOkThenCancelIfRefused(wxUIActionSimulator& ui, EditBeaconDialog2* dialog)
{
    ClickWithMouse(ui, dialog->ok_button);
    pump_until([&] { return dialog->GetReturnCode() == wxID_OK || dialog->interval_hint->IsShown(); },
               COMMAND_RESULT_TIMEOUT_MS);
    if (dialog->IsModal() && dialog->GetReturnCode() != wxID_OK)
        click_button(dialog->cancel_button);
}

// The one configure command of a beacon "OLD" at TX 0 with this interval,
// or, for an entry refused, no command at all.
void ExpectIntervalSentOrNothing(int result, const std::vector<std::vector<uint8_t>>& frames, uint32_t serial,
                                 std::optional<uint16_t> sent)
{
    if (sent) {
        EXPECT_EQ(result, wxID_OK);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], ExpectedPayload(serial, Bytes("OLD"), 0, *sent));
    } else {
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_TRUE(frames.empty());
    }
}

// An interval that is not a whole number of seconds in range is never
// sent: OK refuses it and says next to the field what is allowed, and the
// dialog stays open with what was typed.
TEST_F(EditDialogLinked, TypedNameStopsAtEightAndTypedIntervalOutOfRangeIsRefused)
{
    constexpr uint32_t serial = 77;
    struct Refused {
        const char* typed;
    };
    const Refused refused[] = {{"abc"}, {"150"}, {"3"}, {"0"}, {"-5"}, {"100"}, {"999"}};
    DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, 10));
    wxString typed_name;
    std::vector<std::string> not_refused;
    wxString hint;
    bool still_open = true;
    const int result = RunModal(dialog.get(), [&] {
        wxUIActionSimulator ui;
        dialog->Raise();
        wxYield();
        TypeInto(ui, dialog->name_text, "KITCHEN12");
        typed_name = dialog->name_text->GetValue();
        for (const Refused& r : refused) {
            TypeInto(ui, dialog->interval_spin, r.typed);
            // The box takes digits and a sign only ("abc" leaves it empty).
            const wxString shown = dialog->interval_spin->GetTextValue();
            ClickWithMouse(ui, dialog->ok_button);
            pump_until([] { return false; }, 100);
            // Refused: the hint is up and names what was typed, should the
            // control show the limit it made of it.
            const wxString hint_now = dialog->interval_hint->GetLabel();
            const bool names_it = dialog->interval_spin->GetTextValue() == shown || shown.empty() ||
                                  hint_now.Find("\"" + shown + "\"") != wxNOT_FOUND;
            if (!dialog->interval_hint->IsShown() || dialog->GetReturnCode() == wxID_OK || !names_it)
                not_refused.push_back(r.typed + std::string(": ") + hint_now.ToStdString());
            still_open = still_open && dialog->IsModal() && dialog->ok_button->IsEnabled();
        }
        FocusAndSelectAll(ui, dialog->interval_spin);
        ui.Char(WXK_DELETE);
        wxYield();
        ui.Char(WXK_RETURN);
        wxYield();
        hint = dialog->interval_hint->GetLabel();
        TypeInto(ui, dialog->interval_spin, "42");
        ClickWithMouse(ui, dialog->ok_button);
        pump_until([&] { return dialog->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS);
    });
    EXPECT_EQ(typed_name, "KITCHEN1") << "a ninth character is refused";
    EXPECT_TRUE(not_refused.empty()) << "sent or changed: " << ::testing::PrintToString(not_refused);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(hint, "Whole seconds from 4 to 99") << "an empty box";
    EXPECT_EQ(result, wxID_OK);
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u) << "only the accepted interval went out";
    EXPECT_EQ(frames[0], ExpectedPayload(serial, Bytes("KITCHEN1"), 0, 42));
}

// The interval typed as a person types it, then OK pressed with the mouse:
// every text of the shared table gets its one verdict, as it does from
// `morv configure` and a CSV cell. What the box cannot take is refused at
// the keystroke with the box flagged, and OK then sends nothing; a blank
// box asks for a value (the dialog sends every setting it shows).
TEST_F(EditDialogLinked, TypedIntervalGetsTheVerdictOfEveryFrontEnd)
{
    std::ifstream file(MORV_SETTING_TEXTS);
    const nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(table.is_object()) << MORV_SETTING_TEXTS;
    constexpr uint32_t serial = 4321;
    constexpr uint16_t listed_interval = 50;  // no text of the table gives it
    for (const auto& row : table["interval"]) {
        const std::string text = row["text"];
        // The simulated keyboard types ASCII only; a Tab moves the focus.
        if (std::any_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c & 0x80) != 0; }))
            continue;
        SCOPED_TRACE("typed \"" + text + "\"");
        const std::string verdict = row["verdict"];
        // Anything but digits once the blanks around are off: a sign, a
        // point, a letter, a blank between digits.
        const size_t first = text.find_first_not_of(' ');
        const std::string inner = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
        const bool beyond_digits = std::any_of(inner.begin(), inner.end(), [](char c) { return c < '0' || c > '9'; });
        dongle->clear_received_frames();
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, listed_interval));
        bool flagged_while_typing = false;
        bool refused_on_ok = false;
        const int result = RunModal(dialog.get(), [&] {
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            if (text.empty()) {
                FocusAndSelectAll(ui, dialog->interval_spin);
                ui.Char(WXK_DELETE);
                wxYield();
            } else {
                TypeInto(ui, dialog->interval_spin, text.c_str());
            }
            flagged_while_typing = dialog->interval_hint->IsShown();
            ClickWithMouse(ui, dialog->ok_button);
            pump_until([&] { return dialog->GetReturnCode() == wxID_OK || dialog->interval_hint->IsShown(); },
                      COMMAND_RESULT_TIMEOUT_MS);
            refused_on_ok = dialog->GetReturnCode() != wxID_OK && dialog->interval_hint->IsShown() &&
                            dialog->ok_button->IsEnabled() && wxWindow::FindFocus() == dialog->interval_spin;
            if (dialog->IsModal() && dialog->GetReturnCode() != wxID_OK)
                click_button(dialog->cancel_button);
        });
        const auto frames = link_test::configure_frames(*dongle);
        if (verdict == "taken") {
            EXPECT_EQ(result, wxID_OK);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], ExpectedPayload(serial, Bytes("OLD"), 0, row["value"].get<uint16_t>()));
            EXPECT_FALSE(flagged_while_typing);
        } else {
            EXPECT_EQ(result, wxID_CANCEL);
            EXPECT_TRUE(refused_on_ok) << "OK refused with the hint up and the box focused";
            EXPECT_TRUE(frames.empty()) << "nothing is sent for a refused entry";
            EXPECT_EQ(flagged_while_typing, beyond_digits) << "a character the box cannot take is refused at once";
        }
    }
}

// A refused entry is not refused for good: taken apart with Backspace, or
// typed afresh over the selected text, the box's new text is what OK
// sends; an entry still holding the refused keystroke sends nothing.
TEST_F(EditDialogLinked, RefusedIntervalEntryEditedIntoANumberIsSent)
{
    struct Step {
        const char* text;  // typed; nullptr: the key below
        int key;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::optional<uint16_t> sent;
    } cases[] = {
        {"point, then both digits deleted", {{"4.5", 0}, {nullptr, WXK_BACK}, {nullptr, WXK_BACK}, {"6", 0}}, 6},
        {"point, then typed afresh", {{"4.5", 0}, {nullptr, 'A' | 0x1000}, {"7", 0}}, 7},
        {"exponent, digits typed on", {{"1e", 0}, {"1", 0}}, std::nullopt},
        {"blank after digits taken back", {{"1 ", 0}, {nullptr, WXK_BACK}, {"2", 0}}, 12},
    };
    constexpr uint32_t serial = 99;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dongle->clear_received_frames();
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, 50));
        const int result = RunModal(dialog.get(), [&] {
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            FocusAndSelectAll(ui, dialog->interval_spin);
            for (const Step& step : c.steps) {
                if (step.text)
                    ui.Text(step.text);
                else if (step.key & 0x1000)
                    ui.Char(step.key & 0xFFF, wxMOD_CONTROL);
                else
                    ui.Char(step.key);
                wxYield();
            }
            ClickOkThenCancelIfRefused(ui, dialog.get());
        });
        ExpectIntervalSentOrNothing(result, link_test::configure_frames(*dongle), serial, c.sent);
    }
}

// A paste into the interval box gets the same reading as typing: the box
// would silently take none of a text holding anything but digits.
TEST_F(EditDialogLinked, PastedIntervalIsReadAsTyped)
{
    const struct {
        const wchar_t* clipboard;
        std::optional<uint16_t> sent;
    } cases[] = {
        {L"12", 12}, {L" 13 ", 13}, {L"014", 14}, {L"4.5", std::nullopt}, {L"1e1", std::nullopt},
        {L"100", std::nullopt}, {L" 100", std::nullopt}, {L"3 ", std::nullopt}, {L"\uFF11\uFF10", std::nullopt},
    };
    constexpr uint32_t serial = 98;
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.clipboard).utf8_string());
        dongle->clear_received_frames();
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, 50));
        const int result = RunModal(dialog.get(), [&] {
            EXPECT_TRUE(gui_test::put_on_clipboard(c.clipboard));
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            FocusAndSelectAll(ui, dialog->interval_spin);
            ui.Char('V', wxMOD_CONTROL);
            wxYield();
            ClickOkThenCancelIfRefused(ui, dialog.get());
        });
        ExpectIntervalSentOrNothing(result, link_test::configure_frames(*dongle), serial, c.sent);
    }
}

// Types `text` (UTF-8) into the focused window as a German keyboard would:
// "ü" has a key of its own there and "€" is AltGr+E. The server's layout is
// set to German for the typing and back to US afterwards.
bool TypeWithGermanKeyboard(const char* text)
{
    if (std::system("setxkbmap de") != 0)
        return false;
    pump_for(300);  // the toolkit reads the new layout
    const std::string command = std::string("xdotool type --delay 40 '") + text + "'";
    const bool typed = std::system(command.c_str()) == 0;
    pump_for(300);
    std::system("setxkbmap us");
    pump_for(300);
    return typed;
}

// Leaves the whole text selected, so the next key typed or text pasted replaces it.
void FocusAndSelectAll(wxUIActionSimulator& ui, wxWindow* window)
{
    ClickWithMouse(ui, window);
    window->SetFocus();
    wxYield();
    ui.Char('A', wxMOD_CONTROL);
    wxYield();
}

// What cannot be sent cannot be typed: the box keeps the ISO 8859-1
// characters of what was typed, and Enter sends exactly what it shows.
TEST_F(EditDialogLinked, TypedNameKeepsOnlyIso8859_1AndEnterSendsIt)
{
    constexpr uint32_t serial = 78;
    DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, 10));
    wxString typed_name;
    bool typed = false;
    // The euro sign does reach the box as a typed character (this handler
    // runs before the box's own).
    int euro_signs_typed = 0;
    // Handlers bound later run first, so this one sees the key before the box does. Skip passes it
    // on; without that the box would receive no characters at all.
    dialog->name_text->Bind(wxEVT_CHAR, [&](wxKeyEvent& e) {
        // 0x20AC is the euro sign; the comparison adds 1 or 0. The count proves that the box
        // refused the character, and not that the keyboard failed to produce it.
        euro_signs_typed += e.GetUnicodeKey() == 0x20AC;
        e.Skip();
    });
    const int result = RunModal(dialog.get(), [&] {
        wxUIActionSimulator ui;
        dialog->Raise();
        wxYield();
        FocusAndSelectAll(ui, dialog->name_text);
        typed = TypeWithGermanKeyboard("B\xC3\xBCro\xE2\x82\xAC!");  // "Büro€!" in UTF-8
        typed_name = dialog->name_text->GetValue();
        // Enter is pressed and the callback may return before the dongle has answered. The modal
        // loop runs on until the dialog ends itself, or until the guard in RunModal steps in.
        ui.Char(WXK_RETURN);
        wxYield();
    });
    ASSERT_TRUE(typed) << "xdotool could not type";
    EXPECT_EQ(euro_signs_typed, 1);
    EXPECT_EQ(typed_name, wxString(L"B\u00FCro!")) << "the euro sign is refused";
    EXPECT_EQ(result, wxID_OK) << "Enter presses OK";
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(serial, {'B', 0xFC, 'r', 'o', '!'}, 0, 10));
}

// A pasted name loses what cannot be sent before the box's length limit
// cuts it, so all eight places hold sendable characters.
TEST_F(EditDialogLinked, PastedNameKeepsOnlyIso8859_1UpToEightCharacters)
{
    struct PasteCase {
        const char* what;
        const wchar_t* clipboard;
        const wchar_t* shown;
        std::vector<uint8_t> sent;
    };
    const PasteCase cases[] = {
        {"euro signs among Latin-1", L"B\u00FC\u20ACro\u20AC12345", L"B\u00FCro1234", {'B', 0xFC, 'r', 'o', '1', '2', '3', '4'}},
        {"nothing sendable: the name stays", L"\u20AC\u03A9", L"OLD", Bytes("OLD")},
        {"Greek and Latin", L"\u03A9MEGA", L"MEGA", Bytes("MEGA")},
    };
    constexpr uint32_t serial = 79;
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.what);
        dongle->clear_received_frames();
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), 0, 10));
        wxString shown;
        const int result = RunModal(dialog.get(), [&] {
            EXPECT_TRUE(gui_test::put_on_clipboard(c.clipboard));
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            FocusAndSelectAll(ui, dialog->name_text);
            ui.Char('V', wxMOD_CONTROL);
            if (wxString(c.shown) == "OLD") {
                // Time passes to show that the paste changes nothing.
                pump_for(200);
            } else {
                pump_until([&] { return dialog->name_text->GetValue() == wxString(c.shown); }, 3000);
            }
            shown = dialog->name_text->GetValue();
            ClickWithMouse(ui, dialog->ok_button);
        });
        EXPECT_EQ(shown, wxString(c.shown));
        EXPECT_EQ(result, wxID_OK);
        const auto frames = link_test::configure_frames(*dongle);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], ExpectedPayload(serial, c.sent, 0, 10));
    }
}

// Enter in the interval box presses OK with the typed interval; Escape
// anywhere presses Cancel.
TEST_F(EditDialogLinked, EnterInTheIntervalBoxSendsAndEscapeCancels)
{
    constexpr uint32_t serial = 80;
    {
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("ABC"), 0, 10));
        const int result = RunModal(dialog.get(), [&] {
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            TypeInto(ui, dialog->interval_spin, "42");
            ui.Char(WXK_RETURN);
            wxYield();
        });
        EXPECT_EQ(result, wxID_OK);
        const auto frames = link_test::configure_frames(*dongle);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], ExpectedPayload(serial, Bytes("ABC"), 0, 42));
    }
    // The frame sent by the dialog above would otherwise make the check for no frames fail.
    dongle->clear_received_frames();
    for (const bool in_name : {true, false}) {
        SCOPED_TRACE(in_name ? "Escape in the name box" : "Escape on the TX level list");
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("ABC"), 0, 10));
        const int result = RunModal(dialog.get(), [&] {
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            if (in_name) {
                TypeInto(ui, dialog->name_text, "NEW");
            } else {
                // Focus is set directly, because a click would open the list and Escape would then
                // close the list instead of the dialog.
                dialog->tx_level_choice->SetFocus();
                wxYield();
            }
            ui.Char(WXK_ESCAPE);
            wxYield();
        });
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_TRUE(link_test::configure_frames(*dongle).empty());
    }
}

// ---- Ending without sending --------------------------------------------------

struct CancelCase {
    // A way to end the dialog without OK. `end` runs inside the modal loop and gets the open
    // dialog.
    const char* what;
    std::function<void(EditBeaconDialog2*)> end;
};

class EditDialogCancel : public EditDialogLinked, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(EditDialogCancel, SendsNothing)
{
    DialogPtr dialog = LoadedDialog(Record(5, Bytes("ABC"), 0, 10));
    EditBeaconDialog2* raw = dialog.get();
    const int result = RunModal(raw, [&] {
        dialog->name_text->ChangeValue("CHANGED");  // edits are dropped, too
        // Nothing waits here: both ways are expected to end the dialog on their own, and the guard
        // in RunModal reports it if they do not.
        GetParam().end(raw);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(link_test::configure_frames(*dongle).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDialogCancel,
    ::testing::Values(CancelCase{"Cancel button", [](EditBeaconDialog2* d) { click_button(d->cancel_button); }},
                      CancelCase{"window-system close request", [](EditBeaconDialog2* d) { d->Close(); }}),
    CaseName<CancelCase>);

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.what;
}

// ---- Failure -------------------------------------------------------------------

// The failure message: it names the beacon and says the dongle did not
// confirm; an OK button only, over the dialog, and the busy pointer gone.
class ExpectConfigurationFailed : public wxExpectModalBase<wxMessageDialog, ExpectConfigurationFailed> {
protected:
    // Called in place of showing the message box; the value returned is what the dialog's code
    // receives from ShowModal. The box is never on screen, so nobody has to dismiss it.
    int OnInvoked(wxMessageDialog* box) const override
    {
        // The name is the reported one, OLD, although the test has typed KITCHEN1 by then. The
        // serial number 258 is padded to nine digits as in the title. Both must agree with the
        // record built in the test below.
        EXPECT_EQ(box->GetMessage(),
                  "The dongle did not confirm the new settings for beacon OLD (serial number 000000258). "
                  "The beacon may not have taken them.\n\nPress OK to try again, or Cancel.");
        EXPECT_EQ(box->GetCaption(), "Configuration failed");
        // Only the button bits are compared; icon and placement flags may vary.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxOK | wxCANCEL | wxYES_NO), wxOK);
        EXPECT_NE(dynamic_cast<EditBeaconDialog2*>(box->GetParent()), nullptr) << "over the edit dialog";
        EXPECT_FALSE(wxIsBusy());
        return wxID_OK;
    }
};

// Without the dongle's acknowledgement the dialog says so, within the
// command's three attempts, and stays open with what was typed: OK again
// tries again, Cancel gives up.
TEST_F(EditDialogLinked, UnacknowledgedSaysSoAndKeepsWhatWasTyped)
{
    sim::AckPolicy withhold;
    withhold.withhold = true;
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, withhold);
    constexpr uint32_t serial = 258;
    DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), -10, 10));
    auto started = std::chrono::steady_clock::now();
    auto ended = started;
    wxString name_after;
    wxString interval_after;
    bool open_after = false;
    const int result = RunModal(dialog.get(), [&] {
        dialog->name_text->ChangeValue("KITCHEN1");
        dialog->interval_spin->SetValue(wxString("33"));
        started = std::chrono::steady_clock::now();
        click_button(dialog->ok_button);
        EXPECT_TRUE(dialog->dongle_text->IsShown()) << "the dialog says it waits for the dongle";
        wxTEST_DIALOG(
            pump_until([&] { return !dialog->dongle_text->IsShown(); }, COMMAND_RESULT_TIMEOUT_MS),
            ExpectConfigurationFailed());
        ended = std::chrono::steady_clock::now();
        open_after = dialog->IsModal() && dialog->ok_button->IsEnabled() && dialog->cancel_button->IsEnabled();
        name_after = dialog->name_text->GetValue();
        interval_after = dialog->interval_spin->GetTextValue();
        click_button(dialog->cancel_button);
    });
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    std::cout << "OK to the failure message without acknowledgement: " << elapsed.count() << " ms\n";
    EXPECT_LE(elapsed.count(), LINK_COMMAND_ATTEMPTS * LINK_ACK_TIMEOUT_MS + 1500) << "three attempts of 2 s";
    EXPECT_TRUE(open_after);
    EXPECT_EQ(name_after, "KITCHEN1");
    EXPECT_EQ(interval_after, "33");
    EXPECT_EQ(result, wxID_CANCEL);
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), static_cast<size_t>(LINK_COMMAND_ATTEMPTS));
    for (const auto& frame : frames)
        EXPECT_EQ(frame, ExpectedPayload(serial, Bytes("KITCHEN1"), -10, 33));
}

// After the failure message the keyboard is back in the dialog's fields, in
// the field it was in when OK was pressed (the name box after a click on
// OK): Escape cancels at once, and nothing more is sent.
TEST_F(EditDialogLinked, AfterTheFailureMessageTheKeyboardIsBackInTheFields)
{
    sim::AckPolicy withhold;
    withhold.withhold = true;
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, withhold);
    constexpr uint32_t serial = 258;
    struct PressCase {
        const char* what;
        bool enter_in_interval;  // else a click on OK
    };
    for (const PressCase c : {PressCase{"a click on OK", false}, PressCase{"Enter in the interval box", true}}) {
        SCOPED_TRACE(c.what);
        dongle->clear_received_frames();
        DialogPtr dialog = LoadedDialog(Record(serial, Bytes("OLD"), -10, 10));
        wxWindow* focus_after = nullptr;
        const int result = RunModal(dialog.get(), [&] {
            wxUIActionSimulator ui;
            dialog->Raise();
            wxYield();
            if (c.enter_in_interval) {
                TypeInto(ui, dialog->interval_spin, "42");
                ui.Char(WXK_RETURN);
            } else {
                ClickWithMouse(ui, dialog->ok_button);
            }
            wxYield();
            wxTEST_DIALOG(
                pump_until([&] { return !dialog->dongle_text->IsShown(); },
                          COMMAND_RESULT_TIMEOUT_MS),
                ExpectConfigurationFailed());
            pump_until([&] { return wxWindow::FindFocus() != nullptr; }, 1000);
            focus_after = wxWindow::FindFocus();
            ui.Char(WXK_ESCAPE);
            pump_until([&] { return !dialog->IsModal(); }, 2000);
        });
        wxWindow* const expected =
            c.enter_in_interval ? static_cast<wxWindow*>(dialog->interval_spin) : dialog->name_text;
        EXPECT_TRUE(focus_after && (focus_after == expected || expected->IsDescendant(focus_after)))
            << "the keyboard is with " << (focus_after ? focus_after->GetName().utf8_str().data() : "nobody");
        EXPECT_EQ(result, wxID_CANCEL) << "Escape cancels";
        EXPECT_EQ(link_test::configure_frames(*dongle).size(), static_cast<size_t>(LINK_COMMAND_ATTEMPTS))
            << "the three attempts of OK, nothing after";
    }
}

// ---- Taking a name away --------------------------------------------------------

class ExpectRemoveName : public wxExpectModalBase<wxMessageDialog, ExpectRemoveName> {
public:
    // The answer is a parameter because the test needs both, first No and then Yes, to the same
    // question.
    explicit ExpectRemoveName(int answer) : answer_(answer) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        // The question names what the beacon has now, not the emptied text of the box.
        EXPECT_EQ(box->GetMessage(), wxString(L"Remove the name \"K\u00FCche\" from the beacon?"));
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxOK | wxCANCEL | wxYES_NO), wxYES_NO);
        return answer_;
    }

private:
    int answer_;
};

// A refused key as the first key leaves the pre-selected name as it was;
// OK with the name box emptied asks before it takes the beacon's name away.
TEST_F(EditDialogLinked, RefusedFirstKeyKeepsTheNameAndAnEmptyNameIsAskedFor)
{
    constexpr uint32_t serial = 81;
    DialogPtr dialog = LoadedDialog(Record(serial, {'K', 0xFC, 'c', 'h', 'e'}, 0, 10));
    wxString after_euro;
    long from = -1;
    long to = -1;
    bool typed = false;
    size_t frames_after_no = 99;
    const int result = RunModal(dialog.get(), [&] {
        wxUIActionSimulator ui;
        dialog->Raise();
        wxYield();
        FocusAndSelectAll(ui, dialog->name_text);
        typed = TypeWithGermanKeyboard("\xE2\x82\xAC");  // "€" (AltGr+E) as the first key
        after_euro = dialog->name_text->GetValue();
        dialog->name_text->GetSelection(&from, &to);
        // Emptied by keys: Delete on the selection, then Enter.
        dialog->name_text->SetFocus();
        dialog->name_text->SelectAll();
        wxYield();
        ui.Char(WXK_DELETE);
        wxYield();
        wxTEST_DIALOG(ui.Char(WXK_RETURN); wxYield(), ExpectRemoveName(wxID_NO));
        frames_after_no = link_test::configure_frames(*dongle).size();
        wxTEST_DIALOG(ui.Char(WXK_RETURN); wxYield(), ExpectRemoveName(wxID_YES));
        pump_until([&] { return dialog->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS);
    });
    ASSERT_TRUE(typed) << "xdotool could not type";
    EXPECT_EQ(after_euro, wxString(L"K\u00FCche")) << "the refused key changed the name";
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 5) << "the selection stays";
    EXPECT_EQ(frames_after_no, 0u) << "No sends nothing";
    EXPECT_EQ(result, wxID_OK);
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(serial, NO_NAME, 0, 10));
}

// A heard name with control characters is never sent back: OK with the
// box left empty says so under the box and sends nothing; a typed name goes.
TEST_F(EditDialogLinked, HeardNameWithControlsIsNeverSentBackAndATypedNameIs)
{
    constexpr uint32_t serial = 82;
    DialogPtr dialog = LoadedDialog(Record(serial, {0x9B, '2', 'J', 'C', '1'}, 0, 10));
    wxString hint_at_load;
    wxString hint_after_ok;
    bool focus_in_box = false;
    size_t frames_after_empty_ok = 99;
    int code_after_empty_ok = -1;
    const int result = RunModal(dialog.get(), [&] {
        wxUIActionSimulator ui;
        dialog->Raise();
        wxYield();
        hint_at_load = dialog->name_hint->IsShown() ? dialog->name_hint->GetLabel() : wxString();
        ClickWithMouse(ui, dialog->ok_button);
        wxYield();
        hint_after_ok = dialog->name_hint->IsShown() ? dialog->name_hint->GetLabel() : wxString();
        focus_in_box = wxWindow::FindFocus() == dialog->name_text;
        frames_after_empty_ok = link_test::configure_frames(*dongle).size();
        code_after_empty_ok = dialog->GetReturnCode();
        TypeInto(ui, dialog->name_text, "NEW");
        ui.Char(WXK_RETURN);
        wxYield();
        pump_until([&] { return dialog->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS);
    });
    EXPECT_NE(hint_at_load.Find(L"\uFFFD" "2JC1"), wxNOT_FOUND) << hint_at_load;
    EXPECT_NE(hint_at_load.Find("Type a name"), wxNOT_FOUND) << hint_at_load;
    EXPECT_EQ(hint_after_ok, hint_at_load);
    EXPECT_TRUE(focus_in_box);
    EXPECT_EQ(frames_after_empty_ok, 0u) << "the heard name went back";
    EXPECT_EQ(code_after_empty_ok, 0) << "the dialog closed";
    EXPECT_EQ(result, wxID_OK);
    const auto frames = link_test::configure_frames(*dongle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedPayload(serial, Bytes("NEW"), 0, 10));
}

}  // namespace
