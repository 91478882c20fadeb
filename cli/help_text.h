// Help text fitted to the terminal: lines longer than the width are wrapped
// at spaces, and an option's description goes on under its own column.
#pragma once

#include <cstddef>
#include <string>

std::string wrap_help(const std::string& text, size_t width);
