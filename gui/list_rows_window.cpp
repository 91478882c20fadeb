#include "gui/list_rows_window.h"

wxWindow* ListRowsWindow(wxListCtrl* list)
{
    // The header is the child at the top; the rows' window lies below it.
    wxWindow* rows = nullptr;
    for (wxWindow* child : list->GetChildren())
        if (!rows || child->GetPosition().y > rows->GetPosition().y)
            rows = child;
    return rows ? rows : list;
}
