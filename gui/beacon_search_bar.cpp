/*
 * Keeps one search text in a panel that can be hidden, and reports the search in force through a
 * single callback. Typing, opening, closing and restoring lead to Changed(), which passes on
 * Query(). Since Query() depends on whether the bar is shown, each path shows or hides the bar
 * before it calls Changed().
 */
#include "gui/beacon_search_bar.h"

#include <utility>

#include <wx/button.h>
#include <wx/sizer.h>

namespace {

const wxString KEY_TEXT = wxT("Text");
const wxString KEY_OPEN = wxT("Open");

}  // namespace

BeaconSearchBar::BeaconSearchBar(wxWindow* parent, std::function<void(const wxString&)> changed)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("search_bar")),
      changed_(std::move(changed))
{
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    box = new wxSearchCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                           wxDefaultValidator, wxT("search_box"));
    box->SetDescriptiveText(_("Name or serial number"));
    box->ShowCancelButton(true);
    sizer->Add(box, 1, wxALIGN_CENTER_VERTICAL);
    // Not the stock close identifier: with it GTK draws its own stock label,
    // in the C library's language, which the program leaves at "C".
    close_button = new wxButton(this, wxID_ANY, _("&Close"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT,
                                wxDefaultValidator, wxT("search_close"));
    close_button->SetToolTip(_("Close the search (Escape)"));
    sizer->Add(close_button, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, FromDIP(4));
    SetSizer(sizer);

    box->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { Changed(); });
    // The box's own clear button empties it; the bar stays.
    box->Bind(wxEVT_SEARCHCTRL_CANCEL_BTN, [this](wxCommandEvent&) { box->Clear(); });
    close_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    // Key hooks travel up from the focused child, so Escape is caught here whether the box or the
    // button has the keyboard.
    Bind(wxEVT_CHAR_HOOK, &BeaconSearchBar::OnKey, this);
    Hide();
}

void BeaconSearchBar::Open()
{
    const bool was_shown = IsShown();
    Show();
    GetParent()->Layout();
    box->SetFocus();
    box->SelectAll();
    // On a bar already open the search is the same as before, so the callback is not run again.
    if (!was_shown)
        Changed();
}

void BeaconSearchBar::Close()
{
    if (!IsShown())
        return;
    // Read before Hide(), which can itself move the focus away.
    wxWindow* focus = FindFocus();
    const bool had_focus = focus && IsDescendant(focus);
    Hide();
    // The keyboard goes back to the list rather than nowhere.
    if (had_focus)
        GetParent()->SetFocus();
    GetParent()->Layout();
    Changed();
}

wxString BeaconSearchBar::Query() const
{
    return IsShown() ? box->GetValue() : wxString();
}

void BeaconSearchBar::OnKey(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        Close();
        return;
    }
    // Without Skip() the key would end here and never reach the box as typing.
    event.Skip();
}

void BeaconSearchBar::Changed()
{
    changed_(Query());
}

wxString BeaconSearchBar::GroupName() const
{
    return wxT("SearchBar");
}

void BeaconSearchBar::Save(const LayoutMemory::Values& values) const
{
    // The box's text, not Query(): that is empty for a closed bar, and the text would be lost.
    values.Set(KEY_TEXT, box->GetValue());
    values.Set(KEY_OPEN, IsShown() ? 1 : 0);
}

void BeaconSearchBar::Restore(const LayoutMemory::Values& values)
{
    wxString text;
    if (values.Get(KEY_TEXT, &text))
        box->ChangeValue(text);  // no search yet: the bar may be closed
    int open = 0;
    // With "ab" stored and the bar closed, the box holds "ab" but Query() stays empty until
    // Open().
    if (!values.Get(KEY_OPEN, &open) || open == 0 || IsShown())
        return;
    Show();
    GetParent()->Layout();
    Changed();
}

void BeaconSearchBar::Reset()
{
    Close();
    // ChangeValue sends no text event, so a reset runs the callback at most once, from Close().
    box->ChangeValue(wxEmptyString);
}
