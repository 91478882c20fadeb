#include "gui/signal_view.h"

#include <algorithm>
#include <utility>

#include <wx/display.h>
#include <wx/toplevel.h>

#include <wx/intl.h>

#include "core/table/beacon_columns.h"
#include "core/table/row_text.h"

const long SignalView::ID_MENU_SIGNAL_HISTORY = wxNewId();

namespace {

// Save writes and Restore reads under these names: after a change, values saved under the old name
// are no longer found.
const wxString KEY_OPEN = wxT("Open");
const wxString KEY_COLLAPSED = wxT("Collapsed");
const wxString KEY_HEIGHT = wxT("Height");

// While the pane is open the list takes every change of the window's
// height and the pane keeps its own (or its title strip), as the user left
// it; the splitter's own setting is back when it holds the list alone.
constexpr double LIST_TAKES_ALL = 1.0;
// The pane's height when it first opens with room made for it: the title
// and a plot a person can read the line in.
constexpr int FIRST_PANE_HEIGHT_DIP = 200;

}  // namespace

SignalBeacon signal_beacon_of(const BeaconRecord& record)
{
    return SignalBeacon{record.serial_number, wxString(beacon_cell_text(record, COLUMN_NAME)),
                        wxString(beacon_cell_text(record, COLUMN_SERIAL))};
}

SignalView::SignalView(wxSplitterWindow& splitter, wxListCtrl& list,
                       std::function<std::optional<SignalBeacon>()> selected)
    : splitter_(splitter), list_(list)
{
    // The pane keeps a reference to history_, and the callbacks here hold this, so the view must
    // live as long as the pane, the list and the splitter send events.
    pane_ = new SignalPane(&splitter_, history_, std::move(selected), [this] { SetCollapsed(!collapsed_); });
    // A new child window starts out shown; this one stays out of sight until it is opened.
    pane_->Hide();
    // The frame's own handlers run after these (the events go on up).
    const auto selection_changed = [this](wxListEvent& event) {
        event.Skip();
        // Once the frame has taken the event in: it knows the selected beacon.
        pane_->CallAfter([this] { pane_->SelectionChanged(); });
    };
    list_.Bind(wxEVT_LIST_ITEM_SELECTED, selection_changed);
    // Bound as well as the selection, so that the pane also learns when the list has nothing
    // selected any more.
    list_.Bind(wxEVT_LIST_ITEM_DESELECTED, selection_changed);
    splitter_.Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        // A collapsed pane dragged open is expanded.
        if (collapsed_ && splitter_.GetSize().y - event.GetSashPosition() > pane_->CollapsedHeight() +
                                                                                splitter_.GetSashSize())
            SetCollapsed(false);
        // While collapsed the stored height is left alone, or the strip's height would replace the
        // expanded one.
        if (!collapsed_)
            pane_height_ = splitter_.GetSize().y - event.GetSashPosition();
    });
    splitter_.Bind(wxEVT_SPLITTER_UNSPLIT, [this](wxSplitterEvent& event) {
        event.Skip();
        pane_->SetActive(false);
        ShowMenuState();
    });
}

void SignalView::AddMenuItems(wxMenu& view_menu)
{
    menu_item_ = view_menu.AppendCheckItem(ID_MENU_SIGNAL_HISTORY, _("&Signal history\tCtrl+H"),
                                           _("Show the selected beacon's signal over the last minutes"));
    view_menu.AppendSeparator();
    wxWindow* frame = wxGetTopLevelParent(&splitter_);
    frame->Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (IsOpen())
                Close();
            else
                Open(true);
        },
        ID_MENU_SIGNAL_HISTORY);
}

void SignalView::Heard(const BeaconReport& report)
{
    // Added before the pane is told, since a redraw there reads the history and would miss this
    // report.
    history_.add(report.serial_number, report.rssi, report.interval, SteadyClock::now());
    pane_->Heard(report.serial_number);
}

void SignalView::Open(bool make_room)
{
    if (IsOpen())
        return;
    // A negative position counts from the bottom; 0 splits in the middle.
    int height = collapsed_ ? pane_->CollapsedHeight() + splitter_.GetSashSize() : pane_height_;
    if (make_room) {
        if (height <= 0)
            height = splitter_.FromDIP(FIRST_PANE_HEIGHT_DIP) + splitter_.GetSashSize();
        MakeRoom(height);
    }
    closed_gravity_ = splitter_.GetSashGravity();
    splitter_.SetSashGravity(LIST_TAKES_ALL);
    pane_->SetExpanded(!collapsed_);
    splitter_.SplitHorizontally(&list_, pane_, -height);
    pane_->SetActive(true);
    ShowMenuState();
}

int SignalView::MakeRoom(int height)
{
    grown_by_ = 0;
    auto* window = wxDynamicCast(wxGetTopLevelParent(&splitter_), wxTopLevelWindow);
    if (!window || window->IsMaximized() || window->IsFullScreen())
        return 0;
    const wxRect area = wxDisplay(window).GetClientArea();
    wxRect rect = window->GetRect();
    const int grow = std::max(0, std::min(height, area.height - rect.height));
    if (grow == 0)
        return 0;
    rect.height += grow;
    // Up the screen where its bottom would go past the screen's.
    if (rect.GetBottom() > area.GetBottom())
        rect.y = std::max(area.y, area.GetBottom() + 1 - rect.height);
    window->SetSize(rect);
    // The splitter gets its new height now, so the split below is measured
    // from it.
    window->Layout();
    if (wxWindow* panel = splitter_.GetParent())
        panel->Layout();
    grown_by_ = grow;
    grown_size_ = window->GetSize();
    return grow;
}

void SignalView::Close()
{
    if (!IsOpen())
        return;
    if (!collapsed_)
        pane_height_ = PaneHeightNow();
    splitter_.Unsplit(pane_);
    splitter_.SetSashGravity(closed_gravity_);
    pane_->SetActive(false);
    ShowMenuState();
    auto* window = wxDynamicCast(wxGetTopLevelParent(&splitter_), wxTopLevelWindow);
    if (grown_by_ > 0 && window && window->GetSize() == grown_size_ && !window->IsMaximized())
        window->SetSize(window->GetSize() - wxSize(0, grown_by_));
    grown_by_ = 0;
}

void SignalView::SetCollapsed(bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    // The expanded height is kept before the sash moves; expanding again uses it.
    if (IsOpen() && collapsed)
        pane_height_ = PaneHeightNow();
    collapsed_ = collapsed;
    pane_->SetExpanded(!collapsed);
    if (!IsOpen())
        return;
    // The sash position counts from the top: in a splitter 600 high, a strip of 24 and a sash of 5
    // give 571. Expanding with no height chosen gives 300, the middle.
    const int total = splitter_.GetSize().y;
    const int height = collapsed ? pane_->CollapsedHeight() + splitter_.GetSashSize()
                                 : (pane_height_ > 0 ? pane_height_ : total / 2);
    splitter_.SetSashPosition(total - height);
}

int SignalView::PaneHeightNow() const
{
    // The result includes the sash, which is why the collapsed heights add GetSashSize.
    return splitter_.GetSize().y - splitter_.GetSashPosition();
}

void SignalView::ShowMenuState()
{
    // Null until AddMenuItems has run; opening and closing work without the menu item.
    if (menu_item_)
        menu_item_->Check(IsOpen());
}

wxString SignalView::GroupName() const
{
    return wxT("SignalPane");
}

void SignalView::Save(const LayoutMemory::Values& values) const
{
    values.Set(KEY_OPEN, IsOpen() ? 1 : 0);
    values.Set(KEY_COLLAPSED, collapsed_ ? 1 : 0);
    // An open, expanded pane is measured now; otherwise the last expanded height is saved, not the
    // strip's.
    values.Set(KEY_HEIGHT, IsOpen() && !collapsed_ ? PaneHeightNow() : pane_height_);
}

void SignalView::Restore(const LayoutMemory::Values& values)
{
    int height = 0;
    if (values.Get(KEY_HEIGHT, &height) && height > 0)
        pane_height_ = height;
    int collapsed = 0;
    if (values.Get(KEY_COLLAPSED, &collapsed))
        collapsed_ = collapsed != 0;
    int open = 0;
    // Last, because Open reads the height and the collapsed flag set above.
    if (values.Get(KEY_OPEN, &open) && open != 0)
        Open();
}

void SignalView::Reset()
{
    Close();
    grown_by_ = 0;
    collapsed_ = false;
    pane_height_ = 0;
    pane_->SetExpanded(true);
}
