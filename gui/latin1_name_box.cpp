#include "gui/latin1_name_box.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/utils.h>

#include "core/protocol/beacon_report.h"

namespace {

// A paste: only what the name can hold, cut to the room the box has left
// (the selection it replaces counts as room).
void PasteLatin1(wxTextCtrl* box, size_t max_chars)
{
    wxString pasted;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
            pasted = data.GetText();
        wxTheClipboard->Close();
    }
    pasted = latin1_only(pasted);
    long from = 0;
    long to = 0;
    box->GetSelection(&from, &to);
    const size_t kept = box->GetValue().length() - static_cast<size_t>(to - from);
    const size_t room = max_chars > kept ? max_chars - kept : 0;
    if (pasted.length() > room)
        pasted.Truncate(room);
    if (pasted.empty()) {
        wxBell();  // nothing the name could hold: the box stays as it was
        return;
    }
    box->WriteText(pasted);
}

}  // namespace

wxString latin1_only(const wxString& text)
{
    wxString out;
    for (const wxUniChar c : text)
        if (c.GetValue() <= BEACON_NAME_MAX_CODE)
            out += c;
    return out;
}

void limit_to_latin1(wxTextCtrl* box, size_t max_chars)
{
    box->SetMaxLength(static_cast<unsigned long>(max_chars));
    // Typed characters: refused one by one.
    box->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
        const wxChar typed = event.GetUnicodeKey();
        if (typed != WXK_NONE && static_cast<wxUniChar::value_type>(typed) > BEACON_NAME_MAX_CODE) {
            wxBell();
            return;
        }
        event.Skip();
    });
    // Pastes from the clipboard: filtered before the box's length limit cuts
    // them, so no good character is lost to a refused one.
    box->Bind(wxEVT_TEXT_PASTE, [box, max_chars](wxClipboardTextEvent&) { PasteLatin1(box, max_chars); });
    // Whatever else changed the text (a drop, an input method, the primary
    // selection): take out what the name cannot hold.
    box->Bind(wxEVT_TEXT, [box, max_chars](wxCommandEvent& event) {
        const wxString text = box->GetValue();
        wxString kept = latin1_only(text);
        if (kept.length() > max_chars)
            kept.Truncate(max_chars);
        if (kept != text) {
            const long point = std::min<long>(box->GetInsertionPoint(), static_cast<long>(kept.length()));
            box->ChangeValue(kept);
            box->SetInsertionPoint(point);
            wxBell();
        }
        event.Skip();
    });
}
