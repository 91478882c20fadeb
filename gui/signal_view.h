// View, Signal history: the pane under the beacon list, in the window's
// splitter (the list its top window), showing the selected beacon's signal
// over the last minutes. It keeps the history of every beacon heard, so the
// pane has the past minutes as soon as it opens, and it keeps with the
// window's layout whether the pane is open, collapsed, and how high it is.
//
// GUI thread only. Owned by the main window and made after the splitter,
// the list and the menu bar; the pane belongs to the splitter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>

#include "core/protocol/beacon_report.h"
#include "core/table/beacon_record.h"
#include "core/table/signal_history.h"
#include "gui/layout_memory.h"
#include "gui/signal_pane.h"

// The pane's view of a listed beacon: name and serial as its row shows them.
SignalBeacon signal_beacon_of(const BeaconRecord& record);

class SignalView : public LayoutMemory::Part {
public:
    // `list`: the splitter's top window, whose selection the pane follows;
    // `selected`: the beacon the list has selected now, if any.
    SignalView(wxSplitterWindow& splitter, wxListCtrl& list, std::function<std::optional<SignalBeacon>()> selected);

    // Adds View, Signal history (a check item) and a separator, and binds it.
    void AddMenuItems(wxMenu& view_menu);
    // Every report decoded, listed or not.
    void Heard(const BeaconReport& report);

    bool IsOpen() const { return splitter_.IsSplit(); }
    // `make_room`: the window grows by the pane's height, as far as the
    // screen allows, so that the list keeps the rows it shows (the user's
    // View, Signal history; a window restored with the pane open has the
    // room in its size already).
    void Open(bool make_room = false);
    // Gives back the room Open made, while the window still has the size
    // Open gave it.
    void Close();
    bool IsCollapsed() const { return collapsed_; }
    // Collapsed: only the title strip shows; expanded: the pane has its height back.
    void SetCollapsed(bool collapsed);

    SignalPane& Pane() const { return *pane_; }
    const SignalHistory& History() const { return history_; }

    // LayoutMemory::Part: open or not, collapsed or not, the pane's height.
    wxString GroupName() const override;
    void Save(const LayoutMemory::Values& values) const override;
    void Restore(const LayoutMemory::Values& values) override;
    void Reset() override;

    static const long ID_MENU_SIGNAL_HISTORY;

private:
    // The pane's height measured from the splitter's bottom, as the sash
    // position the splitter takes from the bottom; 0: half the splitter.
    int PaneHeightNow() const;
    void ShowMenuState();
    // Grows the window by up to `height`; the growth made.
    int MakeRoom(int height);

    wxSplitterWindow& splitter_;
    wxListCtrl& list_;
    SignalHistory history_;
    SignalPane* pane_ = nullptr;
    wxMenuItem* menu_item_ = nullptr;
    bool collapsed_ = false;
    int pane_height_ = 0;  // expanded, from the splitter's bottom; 0: not chosen yet
    double closed_gravity_ = 0;  // the splitter's own, while the pane is open
    // What Open added to the window's height, and the size it gave it.
    int grown_by_ = 0;
    wxSize grown_size_;
};
