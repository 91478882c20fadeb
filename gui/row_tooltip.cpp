#include "gui/row_tooltip.h"

#include <utility>

#include <wx/tooltip.h>

#include "gui/list_rows_window.h"

RowTooltip::RowTooltip(wxListCtrl* list, std::function<wxString(long row)> text_for_row)
    : list_(list), rows_(ListRowsWindow(list)), text_for_row_(std::move(text_for_row))
{
    rows_->Bind(wxEVT_MOTION, &RowTooltip::OnMotion, this);
    rows_->Bind(wxEVT_LEAVE_WINDOW, &RowTooltip::OnLeave, this);
    // A click is for the row, not the tip: the tip goes before the list
    // handles it (on Windows a tip left up takes the list's pop-up menu).
    rows_->Bind(wxEVT_LEFT_DOWN, &RowTooltip::OnClick, this);
    rows_->Bind(wxEVT_RIGHT_DOWN, &RowTooltip::OnClick, this);
}

RowTooltip::~RowTooltip()
{
    rows_->Unbind(wxEVT_MOTION, &RowTooltip::OnMotion, this);
    rows_->Unbind(wxEVT_LEAVE_WINDOW, &RowTooltip::OnLeave, this);
    rows_->Unbind(wxEVT_LEFT_DOWN, &RowTooltip::OnClick, this);
    rows_->Unbind(wxEVT_RIGHT_DOWN, &RowTooltip::OnClick, this);
}

void RowTooltip::OnMotion(wxMouseEvent& event)
{
    // The rows' window's own coordinates, which the hit test takes.
    int flags = 0;
    const long row = list_->HitTest(event.GetPosition(), flags);
    Show(row >= 0 && (flags & wxLIST_HITTEST_ONITEM) != 0 ? text_for_row_(row) : wxString());
    event.Skip();
}

void RowTooltip::OnClick(wxMouseEvent& event)
{
    Show(wxString());
    event.Skip();
}

void RowTooltip::OnLeave(wxMouseEvent& event)
{
    Show(wxString());
    event.Skip();
}

void RowTooltip::Show(const wxString& text)
{
    // Setting the same text again would restart the toolkit's tooltip.
    if (text == rows_->GetToolTipText())
        return;
    if (text.empty())
        rows_->UnsetToolTip();
    else
        rows_->SetToolTip(text);
}
