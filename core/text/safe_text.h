// Text made harmless before it reaches a terminal or a log: names come over
// the air from anything that can transmit, and user input is echoed back.
#pragma once

#include <string>

// Text that is safe to show on a terminal: every control character (C0,
// DEL, C1) and every byte that is not UTF-8 becomes U+FFFD, so a name heard
// over the air or an echoed argument cannot move the cursor or clear the
// screen. Line ends are controls too: the result is one line.
std::string terminal_safe(const std::string& utf8);

// JSON text as a terminal may see it: JSON escapes C0 controls itself but
// passes DEL and the C1 controls (U+0080-U+009F) through, and a terminal
// may act on those; they become \u escapes, which mean the same to a JSON
// reader. Used on every JSON line, not only on a terminal: a pipe into
// `tee` shows it on one.
std::string json_terminal_safe(const std::string& json);
