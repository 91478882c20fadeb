// The window in which the toolkit's generic list draws its rows: the child
// below its header. Pointer events over the rows arrive there, in its
// coordinates, which are the ones the list's HitTest takes.
#pragma once

#include <wx/listctrl.h>

// The list itself where it has no such child (a native list).
wxWindow* ListRowsWindow(wxListCtrl* list);
