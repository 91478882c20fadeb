#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::atomic<bool> resized{false};

extern "C" void on_window_change(int)
{
    resized.store(true);
}

int env_int(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : 0;
}

}  // namespace

TerminalSize terminal_size()
{
    TerminalSize size;
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
        return size;
    }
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
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool terminal_resized()
{
    return resized.exchange(false);
}
