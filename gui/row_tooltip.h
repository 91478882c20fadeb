// A tooltip per row of a report-style list: while the pointer rests on a row
// the list shows that row's text, and it changes as the pointer moves to
// another row; beside the rows there is none.
//
// The toolkit's list has one tooltip for the whole window. This one follows
// the pointer over the rows' window (its motion events and the list's hit
// test) and sets that window's tooltip to the row's text; the toolkit then
// shows and updates it as for any window.
//
// GUI thread only. Owned by the window that owns the list; it dies before
// the list and unbinds its handlers then.
#pragma once

#include <functional>

#include <wx/event.h>
#include <wx/listctrl.h>
#include <wx/string.h>

class RowTooltip {
public:
    // `text_for_row(row)` is asked each time the pointer moves over a row:
    // the tooltip's text for it, or an empty text for none.
    RowTooltip(wxListCtrl* list, std::function<wxString(long row)> text_for_row);
    ~RowTooltip();
    RowTooltip(const RowTooltip&) = delete;
    RowTooltip& operator=(const RowTooltip&) = delete;

    // The window whose tooltip is set: the list's rows' window.
    wxWindow* Window() const { return rows_; }

private:
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnClick(wxMouseEvent& event);
    void Show(const wxString& text);

    wxListCtrl* list_;
    wxWindow* rows_;
    std::function<wxString(long row)> text_for_row_;
};
