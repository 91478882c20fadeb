// The list's search bar, in the pattern GTK programs use: hidden until
// Edit, Find (Ctrl+F) asks for it, then a search box above the list that
// filters as the user types; Escape (or its close button) hides it again
// and the search with it. The text stays in the box for the next Find, and
// for the next run: the bar keeps its text and whether it was open with
// the window's layout.
//
// GUI thread only; a child of the window's panel, it dies with the window.
#pragma once

#include <functional>

#include <wx/bmpbuttn.h>
#include <wx/panel.h>
#include <wx/srchctrl.h>

#include "gui/layout_memory.h"

class BeaconSearchBar : public wxPanel, public LayoutMemory::Part {
public:
    // `changed` runs with the search now in force (empty: none) whenever it
    // changes: typing, opening and closing the bar.
    BeaconSearchBar(wxWindow* parent, std::function<void(const wxString&)> changed);

    // Shows the bar with the keyboard in its box (the text selected, so
    // typing replaces it) and puts its text in force.
    void Open();
    // Hides the bar; no search is in force. Its parent lays itself out anew.
    void Close();
    // The search in force: the box's text while the bar is shown, else empty.
    wxString Query() const;

    // LayoutMemory::Part: the text, and the bar open or not. A bar that was
    // open comes back open with its search in force, the keyboard where
    // it was.
    wxString GroupName() const override;
    void Save(const LayoutMemory::Values& values) const override;
    void Restore(const LayoutMemory::Values& values) override;
    void Reset() override;

    wxSearchCtrl* box = nullptr;
    wxButton* close_button = nullptr;

private:
    void OnKey(wxKeyEvent& event);
    void Changed();

    std::function<void(const wxString&)> changed_;
};
