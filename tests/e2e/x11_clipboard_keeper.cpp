// A clipboard manager for the end-to-end runs, as a desktop session has one.
// The program copies through a clipboard object that lives for one copy and
// asks the system to keep the text (a flush); under a bare X server nobody
// would, and the text would be gone before anyone could paste it. This
// keeper answers the flush the way desktop clipboard managers do (the
// CLIPBOARD_MANAGER selection and its SAVE_TARGETS request): it fetches the
// text while the program still offers it, and once the program lets go of
// the clipboard it offers the text itself, so `xclip -o` can read it.
//
// Usage: x11_clipboard_keeper   (prints "ready" once it manages the
// clipboard, then runs until killed or the display closes). SIGUSR1 makes it
// forget what it keeps and let go of the clipboard, so that a test can tell
// a fresh copy from an old one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int POLL_MS = 20;
constexpr int FETCH_TIMEOUT_MS = 3000;
constexpr long MAX_PROPERTY_LONGS = 1 << 20;

struct Atoms {
    Atom clipboard, manager, save_targets, targets, utf8, text_plain_utf8, incoming, null_type;
};

volatile std::sig_atomic_t forget_requested = 0;

void request_forget(int)
{
    forget_requested = 1;
}

Display* display = nullptr;
Window window = 0;
Atoms atoms{};

// A requestor may vanish while it is being answered; that is no reason to end.
int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

bool wait_for_event(int type, XEvent* out, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += POLL_MS) {
        if (XCheckTypedWindowEvent(display, window, type, out))
            return true;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, POLL_MS);
    }
    return false;
}

// Asks the clipboard's owner for its text as UTF-8; false when it has none.
bool fetch_clipboard_text(Time time, std::string* text)
{
    XConvertSelection(display, atoms.clipboard, atoms.utf8, atoms.incoming, window, time);
    XEvent event;
    if (!wait_for_event(SelectionNotify, &event, FETCH_TIMEOUT_MS) || event.xselection.property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, atoms.incoming, 0, MAX_PROPERTY_LONGS, True,
                                          AnyPropertyType, &type, &format, &count, &after, &data);
    const bool ok = status == Success && data && format == 8 && type == atoms.utf8;
    if (ok)
        text->assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return ok;
}

void reply(const XSelectionRequestEvent& request, Atom property)
{
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.requestor = request.requestor;
    event.xselection.selection = request.selection;
    event.xselection.target = request.target;
    event.xselection.property = property;
    event.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &event);
}

void answer_manager_request(const XSelectionRequestEvent& request, std::string* kept, bool* have_text)
{
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.save_targets};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply(request, property);
    } else if (request.target == atoms.save_targets) {
        std::string text;
        if (fetch_clipboard_text(request.time, &text)) {
            *kept = text;
            *have_text = true;
        }
        // Done: an empty property of type NULL says the targets are saved.
        XChangeProperty(display, request.requestor, property, atoms.null_type, 32, PropModeReplace, nullptr, 0);
        reply(request, property);
    } else {
        reply(request, None);
    }
}

void answer_clipboard_request(const XSelectionRequestEvent& request, const std::string& kept)
{
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.utf8, atoms.text_plain_utf8};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply(request, property);
    } else if (request.target == atoms.utf8 || request.target == atoms.text_plain_utf8) {
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
        reply(request, property);
    } else {
        reply(request, None);
    }
}

}  // namespace

int main()
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    atoms.clipboard = XInternAtom(display, "CLIPBOARD", False);
    atoms.manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    atoms.save_targets = XInternAtom(display, "SAVE_TARGETS", False);
    atoms.targets = XInternAtom(display, "TARGETS", False);
    atoms.utf8 = XInternAtom(display, "UTF8_STRING", False);
    atoms.text_plain_utf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
    atoms.incoming = XInternAtom(display, "MORV_KEEPER_TEXT", False);
    atoms.null_type = XInternAtom(display, "NULL", False);

    XSetSelectionOwner(display, atoms.manager, window, CurrentTime);
    if (XGetSelectionOwner(display, atoms.manager) != window) {
        std::fprintf(stderr, "another clipboard manager runs\n");
        return 1;
    }
    std::signal(SIGUSR1, request_forget);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string kept;
    bool have_text = false;
    bool own_clipboard = false;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                if (request.selection == atoms.manager)
                    answer_manager_request(request, &kept, &have_text);
                else if (request.selection == atoms.clipboard && own_clipboard)
                    answer_clipboard_request(request, kept);
                else
                    reply(request, None);
            } else if (event.type == SelectionClear && event.xselectionclear.selection == atoms.clipboard) {
                own_clipboard = false;
            }
        }
        if (forget_requested) {
            forget_requested = 0;
            kept.clear();
            have_text = false;
            if (own_clipboard)
                XSetSelectionOwner(display, atoms.clipboard, None, CurrentTime);
            own_clipboard = false;
        }
        // The program has let go of the clipboard: offer the kept text.
        if (have_text && !own_clipboard && XGetSelectionOwner(display, atoms.clipboard) == None) {
            XSetSelectionOwner(display, atoms.clipboard, window, CurrentTime);
            own_clipboard = XGetSelectionOwner(display, atoms.clipboard) == window;
        }
        XFlush(display);
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (poll(&fd, 1, POLL_MS) > 0 && (fd.revents & (POLLHUP | POLLERR)))
            break;
    }
    XCloseDisplay(display);
    return 0;
}
