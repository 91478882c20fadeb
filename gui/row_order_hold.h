// Keeps the beacon list's rows where they are while the user aims at one:
// at a busy site a re-sort after every report moves rows several times a
// second, and a double click meant for one beacon could land on another.
//
// While the pointer is over the list's rows or the list's pop-up menu is
// open, the window's re-sorts after reports wait (the rows' values still
// change in place); the one sort that waited runs as soon as the pointer
// leaves the rows or the menu closes. A click on a column header still
// sorts at once: that is the user's own choice of order.
//
// GUI thread only. Owned by the window, which it outlives by nothing: it
// dies with the window, and the handlers it binds on the list's windows are
// unbound then (the list dies after it, with the window tree).
#pragma once

#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/listctrl.h>

class RowOrderHold {
public:
    // `resort` runs when a hold ends and a sort waited for it.
    RowOrderHold(wxListCtrl* list, std::function<void()> resort);
    ~RowOrderHold();
    RowOrderHold(const RowOrderHold&) = delete;
    RowOrderHold& operator=(const RowOrderHold&) = delete;

    // True while the order must stay as it is; the caller then skips its
    // sort, and this remembers that one is owed.
    bool HoldsSort();

    // The list's pop-up menu opens and closes around PopupMenu.
    void MenuOpened();
    void MenuClosed();

private:
    bool PointerOverRows() const;
    // Runs the owed sort when nothing holds the order any more.
    void ReleaseIfFree();
    void OnPointerLeft(wxMouseEvent& event);

    wxListCtrl* list_;
    std::function<void()> resort_;
    // The list's child windows whose leave events are watched.
    std::vector<wxWindow*> watched_;
    bool menu_open_ = false;
    bool sort_owed_ = false;
};
