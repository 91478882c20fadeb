#include "gui/edit_dialog.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "core/settings/settings_check.h"
#include "core/text/beacon_name.h"
#include "gui/latin1_name_box.h"
#include "link/link.h"

namespace {

constexpr int CELL_BORDER = 5;
const int CELL_CENTRED = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
const int CELL_EXPAND = wxALL | wxEXPAND;
constexpr int SPACER_WIDTH = 50;
constexpr int SPACER_HEIGHT = 20;
constexpr int GRID_ROWS = 4;
constexpr int GRID_COLUMNS = 5;
const int CELL_HINT = wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL;

// The name as shown: through the name codec, made safe, UTF-8 to wxString
// here at the window's edge (empty for a beacon without a name).
wxString NameText(const uint8_t* name)
{
    return wxString::FromUTF8(beacon_name_safe(name));
}

// Under the name box of a beacon whose heard name cannot be sent back.
wxString HeardNameHint(const wxString& shown_name)
{
    return wxString::Format(_("Type a name: \"%s\" as heard has control characters (%s), never sent back."),
                            shown_name, wxString(wxUniChar(0xFFFD)));
}

// The link itself as the channel: queued at once, never taken back.
class DirectLinkChannel : public ConfigureChannel {
public:
    void Send(const BeaconSettings& settings, std::function<void()> sent,
              std::function<void(bool)> done) override
    {
        uint8_t payload[CONFIG_PAYLOAD_SIZE];
        build_configure_payload(settings, payload);
        link_queue_command(payload, sizeof payload, CommandPriority::OPERATOR, [done](bool acknowledged) {
            // The link's thread: hand the answer to the GUI thread.
            wxTheApp->CallAfter([done, acknowledged] { done(acknowledged); });
        });
        sent();
    }
    bool Withdraw() override { return false; }
};

}  // namespace

ConfigureChannel& direct_link_channel()
{
    static DirectLinkChannel channel;
    return channel;
}

int TxLevelIndex(int8_t level)
{
    const auto* found = std::find(std::begin(BEACON_TX_LEVELS_DBM), std::end(BEACON_TX_LEVELS_DBM), level);
    return static_cast<int>(found - std::begin(BEACON_TX_LEVELS_DBM));
}

const long EditBeaconDialog2::ID_STATICTEXT2 = wxNewId();
const long EditBeaconDialog2::ID_STATICTEXT1 = wxNewId();
const long EditBeaconDialog2::ID_STATICTEXT3 = wxNewId();
const long EditBeaconDialog2::ID_TEXTCTRL1 = wxNewId();
const long EditBeaconDialog2::ID_CHOICE1 = wxNewId();
const long EditBeaconDialog2::ID_SPINCTRL1 = wxNewId();
const long EditBeaconDialog2::ID_BUTTON1 = wxNewId();
const long EditBeaconDialog2::ID_BUTTON2 = wxNewId();
const long EditBeaconDialog2::ID_STATICTEXT4 = wxNewId();
const long EditBeaconDialog2::ID_STATICTEXT5 = wxNewId();
const long EditBeaconDialog2::ID_STATICTEXT6 = wxNewId();

wxBEGIN_EVENT_TABLE(EditBeaconDialog2, wxDialog)
wxEND_EVENT_TABLE()

EditBeaconDialog2::EditBeaconDialog2(wxWindow* parent, wxWindowID id, const wxPoint&, const wxSize&)
    : beacon{}
{
    Create(parent, id, _("Edit Beacon:"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxRESIZE_BORDER,
           wxT("id"));
    // Two rows of labels and fields, then a row of hints under the fields
    // and one for what the dialog waits for.
    wxFlexGridSizer* grid = new wxFlexGridSizer(GRID_ROWS, GRID_COLUMNS, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);

    name_label = new wxStaticText(this, ID_STATICTEXT2, _("Name"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxT("ID_STATICTEXT2"));
    grid->Add(name_label, 1, CELL_CENTRED, CELL_BORDER);
    tx_level_label = new wxStaticText(this, ID_STATICTEXT1, _("Tx level (dBm)"), wxDefaultPosition, wxDefaultSize,
                                      0, wxT("ID_STATICTEXT1"));
    grid->Add(tx_level_label, 1, CELL_CENTRED, CELL_BORDER);
    interval_label = new wxStaticText(this, ID_STATICTEXT3, _("Sending interval (s)"), wxDefaultPosition,
                                      wxDefaultSize, 0, wxT("ID_STATICTEXT3"));
    grid->Add(interval_label, 1, CELL_CENTRED, CELL_BORDER);
    grid->Add(SPACER_WIDTH, SPACER_HEIGHT, 1, CELL_CENTRED, CELL_BORDER);
    grid->Add(SPACER_WIDTH, SPACER_HEIGHT, 1, CELL_CENTRED, CELL_BORDER);

    name_text = new wxTextCtrl(this, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxT("ID_TEXTCTRL1"));
    // Only what the beacon's name bytes can hold: what the box shows is
    // exactly what OK sends.
    limit_to_latin1(name_text, BEACON_NAME_MAX_CHARS);
    grid->Add(name_text, 4, CELL_EXPAND, CELL_BORDER);
    tx_level_choice = new wxChoice(this, ID_CHOICE1, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                   wxDefaultValidator, wxT("ID_CHOICE1"));
    grid->Add(tx_level_choice, 1, CELL_EXPAND, CELL_BORDER);
    interval_spin = new wxSpinCtrl(this, ID_SPINCTRL1, wxT("0"), wxDefaultPosition, wxDefaultSize, 0,
                                   BEACON_INTERVAL_MIN_S, BEACON_INTERVAL_MAX_S, 0, wxT("ID_SPINCTRL1"));
    interval_spin->SetValue(wxT("0"));
    interval_spin->SetToolTip(_("Range 4..99s.\n"));
    // The box drops what is no digit without a word (the toolkit's numeric
    // entry): such a keystroke is refused here, audibly and visibly.
    interval_spin->Bind(wxEVT_CHAR, &EditBeaconDialog2::OnIntervalChar, this);
    interval_spin->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        // A click moves the caret or selects anew.
        interval_all_selected = false;
        interval_space_pending = false;
        event.Skip();
    });
    interval_spin->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        // Back in the field: its text is what the operator sees and edits.
        interval_left = false;
        event.Skip();
    });
    grid->Add(interval_spin, 1, CELL_EXPAND, CELL_BORDER);
    ok_button = new wxButton(this, ID_BUTTON1, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, wxT("ID_BUTTON1"));
    grid->Add(ok_button, 1, CELL_CENTRED, CELL_BORDER);
    cancel_button = new wxButton(this, ID_BUTTON2, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxT("ID_BUTTON2"));
    grid->Add(cancel_button, 1, CELL_CENTRED, CELL_BORDER);

    name_hint = new wxStaticText(this, ID_STATICTEXT4, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxT("ID_STATICTEXT4"));
    grid->Add(name_hint, 0, CELL_HINT, CELL_BORDER);
    grid->AddSpacer(0);
    interval_hint = new wxStaticText(this, ID_STATICTEXT5, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                     wxT("ID_STATICTEXT5"));
    grid->Add(interval_hint, 0, CELL_HINT, CELL_BORDER);
    grid->AddSpacer(0);
    grid->AddSpacer(0);
    dongle_text = new wxStaticText(this, ID_STATICTEXT6, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   wxT("ID_STATICTEXT6"));
    grid->Add(dongle_text, 0, CELL_HINT, CELL_BORDER);
    for (int i = 1; i < GRID_COLUMNS; ++i)
        grid->AddSpacer(0);
    name_hint->Hide();
    interval_hint->Hide();
    dongle_text->Hide();

    SetSizer(grid);
    grid->Fit(this);
    grid->SetSizeHints(this);

    // Enter presses OK and Escape presses Cancel, as in every dialog.
    ok_button->SetDefault();
    SetAffirmativeId(ID_BUTTON1);
    SetEscapeId(ID_BUTTON2);
    Bind(wxEVT_CHAR_HOOK, &EditBeaconDialog2::OnKeys, this);
    // A press on another control takes the focus from the interval: what
    // was typed is read before the spin control rewrites it.
    for (wxWindow* other : {static_cast<wxWindow*>(name_text), static_cast<wxWindow*>(tx_level_choice),
                            static_cast<wxWindow*>(ok_button), static_cast<wxWindow*>(cancel_button)})
        other->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
            NoteIntervalLeaving();
            event.Skip();
        });

    Connect(ID_BUTTON1, wxEVT_BUTTON, wxCommandEventHandler(EditBeaconDialog2::OnOkClick));
    Connect(ID_BUTTON2, wxEVT_BUTTON, wxCommandEventHandler(EditBeaconDialog2::OnCancelClick));
    // The dialog has no close box, but the window system may still ask it to close.
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(EditBeaconDialog2::OnCloseRequest));
}

EditBeaconDialog2::~EditBeaconDialog2()
{
    *alive = nullptr;
    if (waiting_for_dongle)
        wxEndBusyCursor();
}

void EditBeaconDialog2::LoadBeacon(BeaconRecord record)
{
    for (size_t i = 0; i < BEACON_TX_LEVEL_COUNT; ++i)
        tx_level_choice->Append(wxString::Format(wxT("%3i (%u)"), static_cast<int>(BEACON_TX_LEVELS_DBM[i]),
                                                 TX_LEVEL_NUMBERS[i]));
    const wxString name = NameText(record.name);
    heard_name_has_control = beacon_name_has_control(record.name);
    // The box would drop the controls and keep the rest: a name nobody
    // typed. It starts empty and says why.
    name_text->SetValue(heard_name_has_control ? wxString() : name);
    if (heard_name_has_control)
        ShowHint(name_hint, HeardNameHint(name));
    const int level = TxLevelIndex(record.tx_level);
    tx_level_choice->SetSelection(level < static_cast<int>(BEACON_TX_LEVEL_COUNT) ? level : wxNOT_FOUND);
    interval_spin->SetValue(static_cast<int>(record.interval));
    beacon = record;
    listed_name = name;
    SetTitle(wxString::Format(_("Edit:< %09u @ %s >"), static_cast<unsigned>(record.serial_number), name));
}

void EditBeaconDialog2::OnIntervalChar(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const wxChar typed = event.GetUnicodeKey();
    const bool shortcut = (event.GetModifiers() & ~wxMOD_SHIFT) != 0;
    if (shortcut || typed == WXK_NONE || typed < ' ' || typed == WXK_DELETE) {
        const bool paste = (shortcut && (key == 'V' || key == 'v' || key == WXK_CONTROL_V)) ||
                           (key == WXK_INSERT && event.GetModifiers() == wxMOD_SHIFT);
        if (shortcut && (key == 'A' || key == 'a' || key == WXK_CONTROL_A)) {
            interval_all_selected = true;
        } else if (paste) {
            if (PasteIntoInterval())
                return;
        } else if (key == WXK_BACK && interval_space_pending) {
            // Takes back the blank the box never showed.
            interval_space_pending = false;
            return;
        } else if (key == WXK_BACK || key == WXK_DELETE || key == WXK_UP || key == WXK_DOWN || key == WXK_PAGEUP ||
                   key == WXK_PAGEDOWN || (shortcut && (key == 'X' || key == 'x' || key == WXK_CONTROL_X))) {
            // What the box shows now is what the operator edits on from.
            ClearRefusedInterval();
        } else if (key != WXK_SHIFT && key != WXK_CONTROL && key != WXK_ALT) {
            interval_all_selected = false;
            interval_space_pending = false;
        }
        event.Skip();
        return;
    }
    if (typed >= '0' && typed <= '9') {
        if (interval_all_selected) {
            ClearRefusedInterval();
        } else if (interval_space_pending) {
            // A blank between digits: "1 0" is no number of seconds.
            RefuseIntervalCharacter(wxT(" "));
            return;
        }
        interval_all_selected = false;
        event.Skip();
        return;
    }
    if (typed == ' ') {
        // Blanks around the number are no part of it: at its start (a
        // fresh box) nothing to keep; after digits, it decides whether
        // another digit follows.
        if (interval_all_selected) {
            // Typed over the whole text, as in any box: it goes.
            interval_spin->SetValue(wxString());
            ClearRefusedInterval();
        } else if (!interval_spin->GetTextValue().empty()) {
            interval_space_pending = true;
        }
        return;
    }
    RefuseIntervalCharacter(wxString(typed));
}

bool EditBeaconDialog2::PasteIntoInterval()
{
    const wxString text = clipboard_paste_text();
    // The box would take none of a text with anything but digits in it,
    // without a word: a paste is digits, or refused as a keystroke is.
    wxString digits = text;
    digits.Trim(true).Trim(false);
    if (digits.empty())
        return true;
    for (const wxUniChar c : digits)
        if (c < '0' || c > '9') {
            RefuseIntervalCharacter(wxString(c));
            return true;
        }
    const bool over_all = interval_all_selected || interval_spin->GetTextValue().empty();
    if (digits == text && !interval_space_pending) {
        // Digits only: the box's own paste puts them in.
        if (over_all)
            ClearRefusedInterval();
        return false;
    }
    if (!over_all) {
        RefuseIntervalCharacter(wxT(" "));
        return true;
    }
    // Blanks around a number pasted over the whole text are no part of it;
    // the box takes the number only when in range (it would make a limit
    // of any other).
    if (read_interval_text(digits.utf8_string()).verdict != SettingText::TAKEN) {
        RefuseIntervalCharacter(text);
        return true;
    }
    interval_spin->SetValue(digits);
    ClearRefusedInterval();
    return true;
}

void EditBeaconDialog2::RefuseIntervalCharacter(const wxString& character)
{
    // Typed over the whole text, it takes the text's place: what follows
    // is typed after it.
    if (interval_all_selected)
        interval_spin->SetValue(wxString());
    interval_refused = character;
    interval_all_selected = false;
    interval_space_pending = false;
    wxBell();
    ShowHint(interval_hint, IntervalRefusedHint());
}

wxString EditBeaconDialog2::IntervalRefusedHint() const
{
    return wxString::Format(_("\"%s\" is not allowed: whole seconds from %d to %d"), interval_refused,
                            BEACON_INTERVAL_MIN_S, BEACON_INTERVAL_MAX_S);
}

void EditBeaconDialog2::ClearRefusedInterval()
{
    interval_all_selected = false;
    interval_space_pending = false;
    if (interval_refused.empty())
        return;
    interval_refused.clear();
    ShowHint(interval_hint, wxEmptyString);
}

void EditBeaconDialog2::NoteIntervalLeaving()
{
    if (FindFocus() != interval_spin)
        return;
    interval_left = true;
    interval_as_left = interval_spin->GetTextValue();
}

void EditBeaconDialog2::OnKeys(wxKeyEvent& event)
{
    // Any key may take the focus away (Tab, a mnemonic): seen before it does.
    NoteIntervalLeaving();
    const int key = event.GetKeyCode();
    const bool enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_NONE;
    // A focused button takes Enter itself; anywhere else Enter means OK
    // (the spin control and the drop-down list do not pass it on).
    if (enter && !dynamic_cast<wxButton*>(FindFocus())) {
        wxCommandEvent click(wxEVT_BUTTON, ID_BUTTON1);
        click.SetEventObject(ok_button);
        ok_button->GetEventHandler()->ProcessEvent(click);
        return;
    }
    event.Skip();  // Escape: the dialog presses its escape button, Cancel
}

bool EditBeaconDialog2::StoreName()
{
    // An empty box takes the name away: the no-name bytes are sent.
    const BeaconNameBytes encoded = beacon_name_from_box(name_text->GetValue().utf8_string());
    if (heard_name_has_control && beacon_is_unnamed(encoded.data())) {
        // The heard name cannot be kept and nobody chose to take it away.
        ShowHint(name_hint, HeardNameHint(NameText(beacon.name)));
        wxBell();
        name_text->SetFocus();
        return false;
    }
    if (beacon_is_unnamed(encoded.data())) {
        // Taking a name away is never done by a slip of the keyboard.
        if (beacon_has_name(beacon.name) &&
            wxMessageBox(wxString::Format(_("Remove the name \"%s\" from the beacon?"), NameText(beacon.name)),
                         _("Empty name"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES) {
            name_text->SetFocus();
            return false;
        }
    }
    std::memcpy(beacon.name, encoded.data(), BEACON_NAME_BYTES);
    return true;
}

void EditBeaconDialog2::StoreTxLevel()
{
    // No selection: the beacon reported a level outside the table and the
    // operator chose none, so it keeps the level it has.
    const int selection = tx_level_choice->GetSelection();
    if (selection >= 0 && selection < static_cast<int>(BEACON_TX_LEVEL_COUNT) &&
        is_beacon_tx_level(BEACON_TX_LEVELS_DBM[selection]))
        beacon.tx_level = BEACON_TX_LEVELS_DBM[selection];
}

bool EditBeaconDialog2::StoreInterval()
{
    const wxString text = IntervalText();
    // The same reading as every other way of configuring a beacon; an empty
    // box keeps nothing here, as the dialog sends every setting it shows.
    const SettingReading<uint16_t> reading = read_interval_text(text.utf8_string());
    if (!interval_refused.empty() || reading.verdict != SettingText::TAKEN) {
        // The control may show a limit in place of what was typed (it
        // rewrites its text when the focus leaves it): the hint names both.
        wxString hint = wxString::Format(_("Whole seconds from %d to %d"), BEACON_INTERVAL_MIN_S,
                                         BEACON_INTERVAL_MAX_S);
        if (!interval_refused.empty())
            hint = IntervalRefusedHint();
        else if (reading.verdict != SettingText::NOT_GIVEN && interval_spin->GetTextValue() != text)
            hint = wxString::Format(_("\"%s\" is not allowed: whole seconds from %d to %d"), text,
                                    BEACON_INTERVAL_MIN_S, BEACON_INTERVAL_MAX_S);
        interval_left = false;
        ShowHint(interval_hint, hint);
        wxBell();
        interval_spin->SetFocus();
        interval_spin->SetSelection(-1, -1);
        interval_all_selected = true;
        interval_space_pending = false;
        return false;
    }
    ShowHint(interval_hint, wxEmptyString);
    beacon.interval = reading.value;
    return true;
}

wxString EditBeaconDialog2::IntervalText() const
{
    // Away from the field, its text may be the control's rewrite.
    if (interval_left && FindFocus() != interval_spin)
        return interval_as_left;
    return interval_spin->GetTextValue();
}

void EditBeaconDialog2::ShowHint(wxStaticText* hint, const wxString& text)
{
    if (hint->GetLabel() == text && hint->IsShown() == !text.empty())
        return;
    hint->SetLabel(text);
    hint->Show(!text.empty());
    GetSizer()->SetSizeHints(this);
    Layout();
}

void EditBeaconDialog2::OnOkClick(wxCommandEvent&)
{
    if (waiting_for_dongle)
        return;
    // The interval first: a refused one is said next to its field without
    // asking about the name first.
    const BeaconRecord before = beacon;
    if (!StoreInterval())
        return;
    if (!StoreName()) {
        beacon = before;
        return;
    }
    StoreTxLevel();
    field_before_ok = FieldOf(FindFocus());
    waiting_for_dongle = true;
    command_sent = false;
    ok_button->Disable();
    wxBeginBusyCursor();
    ShowHint(dongle_text, _("Waiting for the dongle..."));
    const std::shared_ptr<EditBeaconDialog2*> self = alive;
    channel->Send(
        BeaconSettings(beacon),
        [self] {
            if (EditBeaconDialog2* dialog = *self)
                dialog->OnConfigureSent();
        },
        [self](bool acknowledged) {
            if (EditBeaconDialog2* dialog = *self)
                dialog->OnConfigureDone(acknowledged);
        });
}

void EditBeaconDialog2::OnConfigureSent()
{
    if (!waiting_for_dongle)
        return;
    command_sent = true;
    // Once at the dongle it cannot be taken back.
    cancel_button->Disable();
    ShowHint(dongle_text, _("Sending to the beacon..."));
}

void EditBeaconDialog2::OnConfigureDone(bool acknowledged)
{
    waiting_for_dongle = false;
    command_sent = false;
    wxEndBusyCursor();
    ok_button->Enable();
    cancel_button->Enable();
    ShowHint(dongle_text, wxEmptyString);
    if (acknowledged) {
        EndWith(wxID_OK);
        return;
    }
    // What was typed stays: OK tries again, Cancel gives up.
    wxMessageBox(wxString::Format(_("The dongle did not confirm the new settings for beacon %s (serial number "
                                    "%09u). The beacon may not have taken them.\n\nPress OK to try again, or "
                                    "Cancel."),
                                  listed_name, static_cast<unsigned>(beacon.serial_number)),
                 _("Configuration failed"), wxOK | wxICON_ERROR, this);
    // Back to typing: Escape cancels and Enter tries again without a click.
    wxWindow* field = field_before_ok ? field_before_ok : static_cast<wxWindow*>(name_text);
    field->SetFocus();
}

wxWindow* EditBeaconDialog2::FieldOf(wxWindow* window) const
{
    for (wxWindow* field : {static_cast<wxWindow*>(name_text), static_cast<wxWindow*>(tx_level_choice),
                            static_cast<wxWindow*>(interval_spin)})
        if (window && (window == field || field->IsDescendant(window)))
            return field;
    return nullptr;
}

void EditBeaconDialog2::OnCancelClick(wxCommandEvent&)
{
    // The command is taken back while it still waits for the dongle.
    if (waiting_for_dongle) {
        if (command_sent || !channel->Withdraw()) {
            wxBell();
            return;
        }
        waiting_for_dongle = false;
        wxEndBusyCursor();
    }
    EndWith(wxID_CANCEL);
}

void EditBeaconDialog2::OnCloseRequest(wxCloseEvent&)
{
    // While OK's command waits, the dialog ends with its result.
    if (waiting_for_dongle)
        return;
    EndDialog(close_return_code);
}

void EditBeaconDialog2::EndWith(int return_code)
{
    // The close request ends the modal loop with this code; any other close
    // request (from the window system) ends it with wxID_CANCEL.
    close_return_code = return_code;
    Close();
    close_return_code = wxID_CANCEL;
    SetReturnCode(return_code);
}
