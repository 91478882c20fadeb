/*
 * Answers questions about the terminal from the system and the environment. The size is asked for
 * afresh on each call, while changes are signalled apart from it: a handler sets a flag that
 * terminal_resized takes back, after which the caller asks for the size again.
 */
#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> resized{false};

#ifndef _WIN32
extern "C" void on_window_change(int)
{
    resized.store(true);
}
#endif

// Unset, empty and non-numeric text all give 0, which the callers take as no answer.
int env_int(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : 0;
}

}  // namespace

TerminalSize terminal_size()
{
    TerminalSize size;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // The window's edges are inclusive: 0 to 79 is 80 columns.
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        return size;
    }
#else
    winsize window{};
    // The call can succeed with a size of zero, so that case falls through to the environment.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
        return size;
    }
#endif
    if (const int columns = env_int("COLUMNS"); columns > 0)
        size.columns = columns;
    if (const int rows = env_int("LINES"); rows > 0)
        size.rows = rows;
    return size;
}

TerminalStyle terminal_style()
{
    TerminalStyle style;
    const char* term = std::getenv("TERM");
    style.escapes = term && *term && std::string(term) != "dumb";
    const char* no_colour = std::getenv("NO_COLOR");
    style.colour = style.escapes && !(no_colour && *no_colour);
    return style;
}

void watch_terminal_size()
{
#ifdef _WIN32
    // A console tells of a new size through its input events, which the
    // table does not read: it keeps the size it started with.
#else
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume instead of failing with EINTR; poll and select still
    // return early.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
#endif
}

bool terminal_resized()
{
    // Reading and clearing in one step loses no signal that arrives in between. Several changes
    // before a call count as one.
    return resized.exchange(false);
}
