/*
 * Delays re-sorts of a list while a hold is on. HoldsSort answers the caller and notes a refused
 * sort; MenuClosed and the leave events then lead to ReleaseIfFree, which runs it once neither
 * menu nor pointer holds the order. The debt is a flag, not a count, so many refusals end in one
 * sort.
 */
#include "gui/row_order_hold.h"

#include <utility>

#include <wx/utils.h>
#include <wx/window.h>

#include "gui/list_rows_window.h"

RowOrderHold::RowOrderHold(wxListCtrl* list, std::function<void()> resort)
    : list_(list), resort_(std::move(resort))
{
    watched_.push_back(list_);
    for (wxWindow* child : list_->GetChildren())
        watched_.push_back(child);
    for (wxWindow* window : watched_)
        window->Bind(wxEVT_LEAVE_WINDOW, &RowOrderHold::OnPointerLeft, this);
}

RowOrderHold::~RowOrderHold()
{
    for (wxWindow* window : watched_)
        window->Unbind(wxEVT_LEAVE_WINDOW, &RowOrderHold::OnPointerLeft, this);
}

bool RowOrderHold::HoldsSort()
{
    const bool held = menu_open_ || PointerOverRows();
    if (held)
        sort_owed_ = true;
    return held;
}

void RowOrderHold::MenuOpened()
{
    menu_open_ = true;
}

void RowOrderHold::MenuClosed()
{
    menu_open_ = false;
    ReleaseIfFree();
}

bool RowOrderHold::PointerOverRows() const
{
    if (!list_->IsShownOnScreen())
        return false;
    const wxWindow* rows = ListRowsWindow(list_);
    return rows->GetScreenRect().Contains(wxGetMousePosition());
}

void RowOrderHold::ReleaseIfFree()
{
    if (!sort_owed_ || menu_open_ || PointerOverRows())
        return;
    // Cleared before the call, so that a hold met inside resort_ can set it again without the mark
    // being lost.
    sort_owed_ = false;
    resort_();
}

void RowOrderHold::OnPointerLeft(wxMouseEvent& event)
{
    // A leave from the rows to the header, or into a child, still holds;
    // the pointer's place decides, not which window reported the crossing.
    ReleaseIfFree();
    event.Skip();
}
