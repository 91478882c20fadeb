// The notice above the beacon list while the dongle is gone: when the link
// loses a connected dongle while beacons are listed, a bar above the list
// says when, and that the rows show what was heard before; the rows listed
// then are not live until their beacons are heard again. The notice goes
// when the dongle is back (the rows become live one by one, as their
// beacons report), when its close button is pressed, or when no row is left.
//
// GUI thread only. The bar is a child of the window given to the
// constructor (the toolkit's tree owns it); this object belongs to the main
// window and only points to it.
#pragma once

#include <cstdint>

#include <wx/datetime.h>
#include <wx/infobar.h>
#include <wx/string.h>

#include "core/table/beacon_record.h"
#include "core/table/beacon_silence.h"

class DongleLostNotice {
public:
    // Creates the bar, hidden; the caller places Window() above the list.
    explicit DongleLostNotice(wxWindow* parent);

    wxWindow* Window() const { return bar_; }

    // The link's status changed: `connected` it runs, else `unplugged`
    // tells whether the dongle is gone from the system (or only its
    // connection). `records` are the rows listed now. True when a row's
    // liveness changed: the caller draws the rows again.
    bool LinkChanged(bool connected, bool unplugged, const BeaconRecord* records, uint32_t record_count);

    // A report from `serial` was applied: its row is live again. True when
    // it was not.
    bool Heard(uint32_t serial) { return from_before_.heard(serial); }

    // Rows went (ageing, a search): their beacons are forgotten, and with no
    // row left the notice has nothing to say.
    void RowsChanged(const BeaconRecord* records, uint32_t record_count);

    // The beacon's row shows values from before the dongle was lost.
    bool FromBefore(uint32_t serial) const { return from_before_.contains(serial); }

    bool Shown() const { return bar_->IsShown(); }
    // The notice's text while it is shown (the last one shown otherwise).
    const wxString& Message() const { return message_; }

private:
    void Show(bool unplugged);

    wxInfoBar* bar_;
    RowsFromBefore from_before_;
    bool connected_ = false;
    bool unplugged_ = false;
    wxDateTime lost_at_;
    wxString message_;
};
