// Helpers for tests that drive real windows: running the toolkit's events
// without a main loop, and waiting for a condition with a generous bound.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace gui_test {

// Runs pending toolkit events, timers and idle work until `done` holds or
// `timeout_ms` has passed. True when `done` held.
bool pump_until(const std::function<bool()>& done, int timeout_ms);

// Runs events for `ms` milliseconds.
void pump_for(int ms);

// Keeps the toolkit's configuration (the windows' remembered layout) in
// `folder` from the next window on: XDG_CONFIG_HOME and HOME point there.
void use_config_folder(const std::string& folder);

// Milliseconds on a steady clock, for the figures the tests print.
double now_ms();

}  // namespace gui_test
