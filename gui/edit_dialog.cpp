#include "gui/edit_dialog.h"

#include <algorithm>
#include <cstring>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "gui/latin1_name_box.h"
#include "link/link.h"

namespace {

constexpr int CELL_BORDER = 5;
const int CELL_CENTRED = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
const int CELL_EXPAND = wxALL | wxEXPAND;
constexpr int SPACER_WIDTH = 50;
constexpr int SPACER_HEIGHT = 20;

// The name as shown: the bytes up to the first NUL, each as the ISO 8859-1
// character with the same code.
wxString NameText(const uint8_t* name)
{
    wxString text;
    for (size_t i = 0; i < BEACON_NAME_BYTES && name[i] != 0; ++i)
        text += wxUniChar(static_cast<unsigned>(name[i]));
    return text;
}

// The spin control's text as an interval, read from the text because what
// the control's own value makes of typed text differs between ports. A number
// beyond a limit counts as that limit; text that is not a number counts as
// the minimum.
int IntervalFromText(wxString text)
{
    text.Trim(true).Trim(false);
    size_t pos = 0;
    bool negative = false;
    if (pos < text.length() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    if (pos == text.length())
        return BEACON_INTERVAL_MIN_S;
    long value = 0;
    for (; pos < text.length(); ++pos) {
        const wxUniChar c = text[pos];
        if (c < '0' || c > '9')
            return BEACON_INTERVAL_MIN_S;
        // Saturate: any number past the maximum clamps the same way.
        value = std::min<long>(value * 10 + static_cast<long>(c.GetValue() - '0'), BEACON_INTERVAL_MAX_S + 1);
    }
    if (negative)
        value = -value;
    return std::clamp<long>(value, BEACON_INTERVAL_MIN_S, BEACON_INTERVAL_MAX_S);
}

}  // namespace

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

wxBEGIN_EVENT_TABLE(EditBeaconDialog2, wxDialog)
wxEND_EVENT_TABLE()

EditBeaconDialog2::EditBeaconDialog2(wxWindow* parent, wxWindowID id, const wxPoint&, const wxSize&)
    : beacon{}
{
    Create(parent, id, _("Edit Beacon:"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxRESIZE_BORDER,
           wxT("id"));
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 5, 0, 0);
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
    grid->Add(interval_spin, 1, CELL_EXPAND, CELL_BORDER);
    ok_button = new wxButton(this, ID_BUTTON1, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, wxT("ID_BUTTON1"));
    grid->Add(ok_button, 1, CELL_CENTRED, CELL_BORDER);
    cancel_button = new wxButton(this, ID_BUTTON2, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxT("ID_BUTTON2"));
    grid->Add(cancel_button, 1, CELL_CENTRED, CELL_BORDER);

    SetSizer(grid);
    grid->Fit(this);
    grid->SetSizeHints(this);

    // Enter presses OK and Escape presses Cancel, as in every dialog.
    ok_button->SetDefault();
    SetAffirmativeId(ID_BUTTON1);
    SetEscapeId(ID_BUTTON2);
    Bind(wxEVT_CHAR_HOOK, &EditBeaconDialog2::OnKeys, this);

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
    name_text->SetValue(name);
    const int level = TxLevelIndex(record.tx_level);
    tx_level_choice->SetSelection(level < static_cast<int>(BEACON_TX_LEVEL_COUNT) ? level : wxNOT_FOUND);
    interval_spin->SetValue(static_cast<int>(record.interval));
    beacon = record;
    SetTitle(wxString::Format(wxT("Edit:< %09u @ %s >"), static_cast<unsigned>(record.serial_number), name));
}

void EditBeaconDialog2::OnKeys(wxKeyEvent& event)
{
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

void EditBeaconDialog2::StoreName()
{
    // The box holds ISO 8859-1 only; should a caller have put anything else
    // in, it is left out rather than wiping the whole name.
    const wxString text = name_text->GetValue();
    uint8_t encoded[BEACON_NAME_BYTES] = {};  // a shorter name ends in NUL, the rest stays 0
    size_t length = 0;
    for (const wxUniChar c : text) {
        if (c.GetValue() > BEACON_NAME_MAX_CODE)
            continue;
        if (length < BEACON_NAME_BYTES)
            encoded[length++] = static_cast<uint8_t>(c.GetValue());
    }
    if (encoded[0] == 0)
        std::memset(encoded, BEACON_NO_NAME_BYTE, sizeof encoded);
    std::memcpy(beacon.name, encoded, BEACON_NAME_BYTES);
}

void EditBeaconDialog2::StoreTxLevel()
{
    // No selection: the beacon reported a level outside the table and the
    // operator chose none, so it keeps the level it has.
    const int selection = tx_level_choice->GetSelection();
    if (selection >= 0 && selection < static_cast<int>(BEACON_TX_LEVEL_COUNT))
        beacon.tx_level = BEACON_TX_LEVELS_DBM[selection];
}

void EditBeaconDialog2::StoreInterval()
{
    beacon.interval = static_cast<uint16_t>(IntervalFromText(interval_spin->GetTextValue()));
}

void EditBeaconDialog2::OnOkClick(wxCommandEvent&)
{
    StoreName();
    StoreTxLevel();
    StoreInterval();
    if (waiting_for_dongle)
        return;
    // Up to 6 s until the dongle answers: the window stays live meanwhile.
    waiting_for_dongle = true;
    ok_button->Disable();
    cancel_button->Disable();
    wxBeginBusyCursor();
    const std::shared_ptr<EditBeaconDialog2*> self = alive;
    uint8_t payload[CONFIG_PAYLOAD_SIZE];
    build_configure_payload(beacon, payload);
    link_queue_command(payload, sizeof payload, CommandPriority::OPERATOR, [self](bool acknowledged) {
        // The link's thread: hand the result to the GUI thread.
        wxTheApp->CallAfter([self, acknowledged] {
            if (EditBeaconDialog2* dialog = *self)
                dialog->OnConfigureDone(acknowledged);
        });
    });
}

void EditBeaconDialog2::OnConfigureDone(bool acknowledged)
{
    waiting_for_dongle = false;
    wxEndBusyCursor();
    ok_button->Enable();
    cancel_button->Enable();
    if (!acknowledged)
        wxMessageBox(wxT("Configuration Failed"), wxT("Error!"), wxOK, nullptr);
    EndWith(wxID_OK);
}

void EditBeaconDialog2::OnCancelClick(wxCommandEvent&)
{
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
