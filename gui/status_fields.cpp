/*
 * Turns the stored link, listed and recording texts into the bar's fields. A change of either
 * later text, or of the bar's size while one is shown, runs Layout, which builds texts and widths
 * side by side and applies them together. The link's text goes straight to field 0, whose width
 * does not depend on it.
 */
#include "gui/status_fields.h"

#include <algorithm>
#include <vector>

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/intl.h>

namespace {

// The bar draws a field's text inset from its edges; this keeps a field's
// last characters clear of the next field's border.
constexpr int FIELD_PAD_DIP = 16;
// The share of the bar that the fields after the link's may take together.
constexpr double OTHER_FIELDS_SHARE = 0.5;

}  // namespace

StatusFields::StatusFields(wxStatusBar& bar) : bar_(bar)
{
    bar_.Bind(wxEVT_SIZE, &StatusFields::OnSize, this);
}

StatusFields::~StatusFields()
{
    // The bar lives on, and its next size event would otherwise call into a destroyed object.
    bar_.Unbind(wxEVT_SIZE, &StatusFields::OnSize, this);
}

void StatusFields::SetLinkText(const wxString& text)
{
    link_ = text;
    bar_.SetStatusText(link_, 0);
}

void StatusFields::SetListedCount(const wxString& text)
{
    if (text == listed_)
        return;
    listed_ = text;
    Layout();
}

void StatusFields::SetRecording(const wxString& file_name)
{
    if (file_name == recording_name_)
        return;
    recording_name_ = file_name;
    Layout();
}

// Follows the order in which Layout adds fields: the listed count, when present, pushes the
// recording from 1 to 2.
int StatusFields::RecordingField() const
{
    if (recording_name_.empty())
        return -1;
    return listed_.empty() ? 1 : 2;
}

void StatusFields::OnSize(wxSizeEvent& event)
{
    event.Skip();
    // With the link's field alone, its width of -1 already takes the whole bar.
    if (!listed_.empty() || !recording_name_.empty())
        Layout();
}

void StatusFields::Layout()
{
    const int pad = bar_.FromDIP(FIELD_PAD_DIP);
    // A bar 800 pixels wide gives 400; a listed field of 120 then leaves 280 for the recording.
    const int room = std::max(0, static_cast<int>(bar_.GetClientSize().x * OTHER_FIELDS_SHARE));
    std::vector<wxString> texts{link_};
    std::vector<int> widths{-1};
    int used = 0;
    if (!listed_.empty()) {
        const int width = std::min(bar_.GetTextExtent(listed_).x + pad, room);
        texts.push_back(listed_);
        widths.push_back(width);
        used += width;
    }
    if (!recording_name_.empty()) {
        const wxString full = wxString::Format(_("Recording to %s"), recording_name_);
        const int left = std::max(0, room - used);
        wxString shown = full;
        int width = bar_.GetTextExtent(full).x + pad;
        if (width > left) {
            // The name gives way, the words around it stay.
            const wxString words = wxString::Format(_("Recording to %s"), wxString());
            // With 280 left, a pad of 16 and words 90 wide, the name gets 174.
            const int name_room = std::max(0, left - pad - bar_.GetTextExtent(words).x);
            wxClientDC dc(&bar_);
            dc.SetFont(bar_.GetFont());
            shown = wxString::Format(_("Recording to %s"),
                                     wxControl::Ellipsize(recording_name_, dc, wxELLIPSIZE_MIDDLE, name_room));
            width = left;
        }
        texts.push_back(shown);
        widths.push_back(width);
    }
    const int count = static_cast<int>(texts.size());
    // The fields must exist before their texts are set below.
    if (bar_.GetFieldsCount() != count)
        bar_.SetFieldsCount(count, widths.data());
    else
        bar_.SetStatusWidths(count, widths.data());
    // Unchanged texts are not set again, which spares redrawing during a resize.
    for (int field = 0; field < count; ++field)
        if (bar_.GetStatusText(field) != texts[static_cast<size_t>(field)])
            bar_.SetStatusText(texts[static_cast<size_t>(field)], field);
}
