// Helpers for tests that drive real windows: running the toolkit's events
// without a main loop, waiting for a condition with a generous bound, the
// clipboard and buttons as a person uses them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <wx/string.h>

class wxButton;

namespace gui_test {

// Runs pending toolkit events, timers and idle work until `done` holds or
// `timeout_ms` has passed. True when `done` held.
bool pump_until(const std::function<bool()>& done, int timeout_ms);

// Runs events for `ms` milliseconds: for time that has to pass, never in
// place of a condition one could wait for.
void pump_for(int ms);

// Keeps the toolkit's configuration (the windows' remembered layout) in
// `folder` from the next window on: XDG_CONFIG_HOME and HOME point there.
void use_config_folder(const std::string& folder);

// Milliseconds on a steady clock, for the figures the tests print.
double now_ms();

// The clipboard's text, or "<nothing readable>" when it holds none.
wxString clipboard_text();

// Puts `text` on the clipboard; false when the clipboard would not open.
bool put_on_clipboard(const wxString& text);

// A click on `button` as its handler sees one, without moving the mouse.
void click_button(wxButton* button);

}  // namespace gui_test
