#include "gui/latin1_name_box.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/utils.h>

#include "core/protocol/beacon_report.h"
#include "core/text/beacon_name.h"

namespace {

// A paste: only what the name can hold, cut to the room the box has left
// (the selection it replaces counts as room).
void PasteLatin1(wxTextCtrl* box, size_t max_chars)
{
    wxString pasted = latin1_only(clipboard_paste_text());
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

wxString clipboard_paste_text()
{
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data))
            text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

wxString latin1_only(const wxString& text)
{
    // The name codec decides what a name can hold; no cut here, the callers
    // cut to the room they have.
    return wxString::FromUTF8(beacon_name_characters(text.utf8_string(), std::numeric_limits<size_t>::max()));
}

void limit_to_latin1(wxTextCtrl* box, size_t max_chars)
{
    box->SetMaxLength(static_cast<unsigned long>(max_chars));

    // The box as it was when the last key went down: a key whose character
    // is refused puts it back exactly, selection included. (An input method
    // may hand the box its character without a character event first, and
    // the box replaces the selection before anyone can refuse it.)
    struct BeforeKey {
        bool valid = false;
        bool refused = false;  // this key's character was refused
        wxString value;
        long from = 0;
        long to = 0;
    };
    auto before_key = std::make_shared<BeforeKey>();
    box->Bind(wxEVT_KEY_DOWN, [box, before_key](wxKeyEvent& event) {
        before_key->valid = true;
        before_key->refused = false;
        before_key->value = box->GetValue();
        box->GetSelection(&before_key->from, &before_key->to);
        event.Skip();
    });
    // A key's changes (the selection taken out, then its character put in)
    // all come before it goes up.
    box->Bind(wxEVT_KEY_UP, [before_key](wxKeyEvent& event) {
        before_key->valid = false;
        event.Skip();
    });

    // Typed characters: refused one by one. The box may still take out its
    // selection for the refused character: that is put back below.
    box->Bind(wxEVT_CHAR, [before_key](wxKeyEvent& event) {
        const wxChar typed = event.GetUnicodeKey();
        if (typed != WXK_NONE && static_cast<wxUniChar::value_type>(typed) > BEACON_NAME_MAX_CODE) {
            before_key->refused = true;
            wxBell();
            return;
        }
        event.Skip();
    });
    // Pastes from the clipboard: filtered before the box's length limit cuts
    // them, so no good character is lost to a refused one.
    box->Bind(wxEVT_TEXT_PASTE, [box, max_chars](wxClipboardTextEvent&) { PasteLatin1(box, max_chars); });
    // Whatever else changed the text (a key through an input method, a drop,
    // the primary selection): a key's change is undone whole; anything else
    // loses what the name cannot hold.
    box->Bind(wxEVT_TEXT, [box, max_chars, before_key](wxCommandEvent& event) {
        const wxString text = box->GetValue();
        wxString kept = latin1_only(text);
        if (kept.length() > max_chars)
            kept.Truncate(max_chars);
        const bool refused_key = before_key->valid && before_key->refused;
        if (kept == text && !refused_key) {
            event.Skip();
            return;
        }
        if (before_key->valid) {
            if (!refused_key)
                wxBell();
            // Once the box has finished with the key.
            const BeforeKey restore = *before_key;
            box->CallAfter([box, restore] {
                box->ChangeValue(restore.value);
                box->SetSelection(restore.from, restore.to);
            });
        } else {
            wxBell();
            const long point = std::min<long>(box->GetInsertionPoint(), static_cast<long>(kept.length()));
            box->ChangeValue(kept);
            box->SetInsertionPoint(point);
        }
        event.Skip();
    });
}
