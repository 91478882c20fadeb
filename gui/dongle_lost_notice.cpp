#include "gui/dongle_lost_notice.h"

#include <wx/intl.h>
#include <wx/utils.h>

#include "gui/last_heard_text.h"

DongleLostNotice::DongleLostNotice(wxWindow* parent) : bar_(new wxInfoBar(parent, wxID_ANY))
{
    // The bar's own close button would carry the toolkit's stock label, in
    // the C library's language (the program leaves it at "C"), not the
    // window's. A button press dismisses the bar.
    bar_->AddButton(wxID_CLOSE, wxStripMenuCodes(_("&Close")));
    bar_->Hide();
}

bool DongleLostNotice::LinkChanged(bool connected, bool unplugged, const BeaconRecord* records,
                                   uint32_t record_count)
{
    const bool was_connected = connected_;
    connected_ = connected;
    if (connected) {
        // Back: the rows stay as they are until their beacons report.
        if (bar_->IsShown())
            bar_->Dismiss();
        return false;
    }
    if (was_connected) {
        if (record_count == 0)
            return false;  // nothing listed, nothing to say
        from_before_.dongle_lost(records, record_count);
        lost_at_ = wxDateTime::Now();
        Show(unplugged);
        return true;
    }
    // Still gone; the link may only now know that the dongle was pulled out.
    if (bar_->IsShown() && unplugged != unplugged_)
        Show(unplugged);
    return false;
}

void DongleLostNotice::RowsChanged(const BeaconRecord* records, uint32_t record_count)
{
    from_before_.keep_listed(records, record_count);
    if (record_count == 0 && bar_->IsShown())
        bar_->Dismiss();
}

void DongleLostNotice::Show(bool unplugged)
{
    unplugged_ = unplugged;
    message_ = DongleLostText(lost_at_, unplugged);
    bar_->ShowMessage(message_, wxICON_WARNING);
}
