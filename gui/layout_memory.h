// The window's layout kept between runs: size, position and maximised state,
// the column sorted by and its direction, and the widths the user gave
// columns by dragging. Kept by the toolkit's persistence classes in its
// configuration (wxConfig: a file under the XDG configuration folder on
// Linux, the registry on Windows). View, Reset layout goes back to the
// window as it first opens.
//
// GUI thread only. Owned by the main window; it saves when the window is
// destroyed (the toolkit's persistence manager does it then).
#pragma once

#include <functional>

#include <wx/frame.h>
#include <wx/menu.h>

#include "gui/beacon_list_ctrl.h"

class LayoutMemory {
public:
    struct Actions {
        // A click on a column's header, as the user makes it.
        std::function<void(int column)> click_column;
        // Back to the first sort: "Nbr", first-click direction, plain headers.
        std::function<void()> reset_sort;
        // The window's size as it first opens.
        std::function<void()> default_size;
    };

    // `text_margin`: the room the list gives around a fitted column's text.
    LayoutMemory(wxFrame& frame, BeaconListCtrl& list, int text_margin, Actions actions);

    // Adds View, Reset layout and binds it.
    void AddMenuItems(wxMenu& view_menu);
    // Takes back what the last run kept; call once the window is built.
    void Restore();
    // Keeps the layout now (also done when the window is destroyed).
    void Save();
    void Reset();

    static const long ID_MENU_RESET_LAYOUT;

private:
    wxFrame& frame;
    BeaconListCtrl& list;
    int text_margin;
    Actions actions;
};
