// The modal dialog that edits one beacon's name, TX level and sending
// interval and sends them to it with the configure command on OK. The
// command goes to the link's queue; while the dialog waits for its result it
// shows the busy pointer and takes no further OK or Cancel, and every window
// goes on drawing and answering.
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

    static const long ID_STATICTEXT2;
    static const long ID_STATICTEXT1;
    static const long ID_STATICTEXT3;
    static const long ID_TEXTCTRL1;
    static const long ID_CHOICE1;
    static const long ID_SPINCTRL1;
    static const long ID_BUTTON1;
    static const long ID_BUTTON2;

private:
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnCloseRequest(wxCloseEvent& event);
    // GUI thread: the queued command's result.
    void OnConfigureDone(bool acknowledged);
    void OnKeys(wxKeyEvent& event);
    // Asks the dialog to close and makes ShowModal return `return_code`.
    void EndWith(int return_code);

    // The edits OK applies to `beacon`, each from its control.
    void StoreName();
    void StoreTxLevel();
    void StoreInterval();

    int close_return_code = wxID_CANCEL;  // what the next close request ends the dialog with
    bool waiting_for_dongle = false;       // OK's command is queued, no result yet
    // This dialog while it lives, null after: a result that comes back after
    // the dialog died (GUI thread only) finds nobody to tell.
    std::shared_ptr<EditBeaconDialog2*> alive = std::make_shared<EditBeaconDialog2*>(this);

    wxDECLARE_EVENT_TABLE();
};
