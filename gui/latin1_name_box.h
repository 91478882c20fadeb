// Keeps a text box to what a beacon name can hold: printable characters of
// ISO 8859-1 (one byte each on the air), at most a given number of them. Typed,
// pasted, dropped or composed text is filtered alike, so the box never shows
// a name other than the one OK sends.
//
// GUI thread only.
#pragma once

#include <cstddef>

#include <wx/string.h>
#include <wx/textctrl.h>

// `text` without the characters a name cannot hold (outside ISO 8859-1, or
// control characters).
wxString latin1_only(const wxString& text);

// The text a paste would put in a box: the clipboard's Unicode text, empty
// when it holds none or cannot be opened.
wxString clipboard_paste_text();

// Limits `box` to `max_chars` ISO 8859-1 characters from now on. The box
// keeps the handlers for its lifetime.
void limit_to_latin1(wxTextCtrl* box, size_t max_chars);
