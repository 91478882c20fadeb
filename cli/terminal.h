// What the terminal on standard output can take: its size (followed through
// SIGWINCH), and whether it takes escape sequences and colours (TERM=dumb
// takes neither, NO_COLOR asks for no colours).
#pragma once

struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

struct TerminalStyle {
    bool escapes = true;  // cursor movement, the alternate screen, bold
    bool colour = true;
};

// The size of the terminal on standard output; COLUMNS and LINES, else
// 80 x 24, where the system does not tell.
TerminalSize terminal_size();

// From the environment: TERM unset, empty or "dumb" takes no escape
// sequences; NO_COLOR set to anything non-empty asks for no colour.
TerminalStyle terminal_style();

// Installs the SIGWINCH handler. terminal_resized() is then true once after
// every change of size.
void watch_terminal_size();
bool terminal_resized();
