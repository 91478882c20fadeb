// The modal dialog that edits one beacon's name, TX level and sending
// interval and sends them to it with the configure command on OK. OK sends
// only what the fields show and the beacon can take: the interval is read
// as every front end reads it (core/settings); a keystroke the box would
// drop (a point, a letter, a sign) is refused with a bell and a word next
// to the field, and so is, on OK, an entry holding one, a number out of
// range or an empty box; and a name cleared from a beacon that had one is
// sent only after the operator says so. The command goes to a ConfigureChannel; while it
// waits the dialog says for what, shows the busy pointer and takes no second
// OK, and Escape takes the command back while the dongle is still busy with
// another. The dialog ends with OK only once the dongle confirmed; when it
// did not, a message names the beacon and the dialog stays open with what
// was typed. Every window goes on drawing and answering meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/protocol/configure_payload.h"
#include "core/table/beacon_record.h"
#include "gui/configure_channel.h"

// The numbers the beacon's own documentation gives the TX levels of
// BEACON_TX_LEVELS_DBM (shown in parentheses only).
inline constexpr unsigned TX_LEVEL_NUMBERS[BEACON_TX_LEVEL_COUNT] = {2, 3, 4, 5, 6};

// Position of `level` in BEACON_TX_LEVELS_DBM (first match),
// BEACON_TX_LEVEL_COUNT when absent.
int TxLevelIndex(int8_t level);

class EditBeaconDialog2 : public wxDialog {
public:
    // Position and size are not used: the dialog fits itself to its contents.
    EditBeaconDialog2(wxWindow* parent, wxWindowID id = -1, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize);
    virtual ~EditBeaconDialog2();

    // Fills the controls from a copy of the beacon's record; call once,
    // before ShowModal.
    void LoadBeacon(BeaconRecord record);

    // Where OK's command goes (the link directly unless set); the channel
    // must outlive the dialog. Call before ShowModal.
    void SetConfigureChannel(ConfigureChannel* channel) { this->channel = channel; }

    // Child windows, owned by the dialog.
    wxChoice* tx_level_choice;
    wxButton* ok_button;
    wxStaticText* name_label;
    wxStaticText* tx_level_label;
    wxTextCtrl* name_text;
    wxStaticText* interval_label;
    wxSpinCtrl* interval_spin;
    wxButton* cancel_button;

    // The dialog's own copy of the edited beacon; OK sends it edited.
    BeaconRecord beacon;
    // The name the list shows for the beacon: a failure message names the
    // beacon the user knows, not the name it never took.
    wxString listed_name;
    // The heard name has control characters: it is shown made safe and
    // never sent back, so OK needs a name typed in the box.
    bool heard_name_has_control = false;

    // Under the name and the interval: what OK refused and what is allowed
    // (hidden while there is nothing to say); under them, what the dialog
    // waits for.
    wxStaticText* name_hint;
    wxStaticText* interval_hint;
    wxStaticText* dongle_text;

    static const long ID_STATICTEXT2;
    static const long ID_STATICTEXT1;
    static const long ID_STATICTEXT3;
    static const long ID_TEXTCTRL1;
    static const long ID_CHOICE1;
    static const long ID_SPINCTRL1;
    static const long ID_BUTTON1;
    static const long ID_BUTTON2;
    static const long ID_STATICTEXT4;
    static const long ID_STATICTEXT5;
    static const long ID_STATICTEXT6;

private:
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnCloseRequest(wxCloseEvent& event);
    // GUI thread: the command was handed to the dongle; its answer.
    void OnConfigureSent();
    void OnConfigureDone(bool acknowledged);
    void OnKeys(wxKeyEvent& event);
    // Asks the dialog to close and makes ShowModal return `return_code`.
    void EndWith(int return_code);

    // The edits OK applies to `beacon`, each from its control; false (with
    // the reason shown) when OK must not send.
    bool StoreName();
    void StoreTxLevel();
    bool StoreInterval();
    // Shows `text` in `hint` (hidden when empty) and fits the dialog to it.
    void ShowHint(wxStaticText* hint, const wxString& text);

    int close_return_code = wxID_CANCEL;  // what the next close request ends the dialog with
    bool waiting_for_dongle = false;       // OK's command is queued, no result yet
    bool command_sent = false;             // ... and handed to the dongle: no taking it back
    // The field that had the keyboard when OK was pressed (the disabled
    // buttons cannot keep it): it gets it back when the dongle has answered.
    wxWindow* field_before_ok = nullptr;
    // A field (name, TX level, interval) or null.
    wxWindow* FieldOf(wxWindow* window) const;

    // The spin control rewrites its text when it loses the focus (a number
    // out of range becomes a limit, text that is no number a number): the
    // text as the operator left it, which OK reads while the focus is away.
    bool interval_left = false;
    wxString interval_as_left;
    // Notes the interval's text when the focus is about to leave it.
    void NoteIntervalLeaving();
    // The interval text OK goes by.
    wxString IntervalText() const;
    // A keystroke in the interval box: digits go in; a blank around the
    // number is no part of it; anything else is refused with a bell and a
    // hint, and OK refuses the entry until the operator takes something out
    // of it (Backspace, Delete, cut, the arrows) or types it afresh.
    void OnIntervalChar(wxKeyEvent& event);
    void RefuseIntervalCharacter(const wxString& character);
    // A paste into the interval box: true when handled here (refused, or
    // the box's text replaced), false when the box pastes it itself.
    bool PasteIntoInterval();
    void ClearRefusedInterval();
    wxString IntervalRefusedHint() const;
    wxString interval_refused;           // the character refused, while the entry stands refused
    bool interval_all_selected = false;  // the box's whole text is selected: typing replaces it
    bool interval_space_pending = false;  // a blank typed after digits (a digit after it is refused)
    ConfigureChannel* channel = &direct_link_channel();
    // This dialog while it lives, null after: a result that comes back after
    // the dialog died (GUI thread only) finds nobody to tell.
    std::shared_ptr<EditBeaconDialog2*> alive = std::make_shared<EditBeaconDialog2*>(this);

    wxDECLARE_EVENT_TABLE();
};
