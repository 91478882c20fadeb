// The window's layout kept between runs: size, position and maximised state,
// the column sorted by and its direction, the widths the user gave
// columns by dragging, and what the window's parts keep (Part: the panes
// shown, the search text). Kept by the toolkit's persistence classes in its
// configuration (wxConfig: a file under the XDG configuration folder on
// Linux, the registry on Windows). View, Reset layout goes back to the
// window as it first opens.
//
// GUI thread only. Owned by the main window; it saves when the window is
// destroyed (the toolkit's persistence manager does it then).
#pragma once

#include <functional>
#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/persist.h>
#include <wx/string.h>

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

    // The values one part keeps, in a settings group of its own.
    class Values {
    public:
        explicit Values(const wxPersistentObject& group) : group_(group) {}
        void Set(const wxString& key, int value) const;
        void Set(const wxString& key, const wxString& value) const;
        // False, with *value untouched, when the key was never kept.
        bool Get(const wxString& key, int* value) const;
        bool Get(const wxString& key, wxString* value) const;

    private:
        const wxPersistentObject& group_;
    };

    // A part of the window that keeps settings of its own with the layout.
    // It must outlive the LayoutMemory it is given to.
    class Part {
    public:
        // The name of its settings group.
        virtual wxString GroupName() const = 0;
        virtual void Save(const Values& values) const = 0;
        virtual void Restore(const Values& values) = 0;
        // Back to the window as it first opens.
        virtual void Reset() = 0;

    protected:
        ~Part() = default;
    };

    // `text_margin`: the room the list gives around a fitted column's text.
    LayoutMemory(wxFrame& frame, BeaconListCtrl& list, int text_margin, Actions actions);
    ~LayoutMemory();
    LayoutMemory(const LayoutMemory&) = delete;
    LayoutMemory& operator=(const LayoutMemory&) = delete;

    // Keeps `part` with the layout: restored by Restore (after the window's
    // size and sort), saved by Save, reset by Reset.
    void Remember(Part& part);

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
    std::vector<Part*> parts;
};
