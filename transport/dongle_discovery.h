// Which dongles are plugged in, and whether this user may open each. The
// link opens the first dongle by itself; a front end looks first so that it
// can say why it cannot go on (no dongle, or no permission) instead of
// waiting.
//
// Any thread; opens and closes each dongle once, so not while the link holds
// one open.
#pragma once

#include <string>
#include <vector>

enum class DongleAccess {
    OPENS,          // opened and closed again
    NO_PERMISSION,  // the system refused us (EACCES or EPERM)
    FAILS,          // could not be opened for another reason (busy, gone)
};

struct DongleFound {
    std::string path;     // the system's device path (/dev/hidrawN)
    std::wstring serial;  // the USB serial number string
    DongleAccess access = DongleAccess::FAILS;
    std::string reason;   // for FAILS and NO_PERMISSION: the system's message
};

// Enumerates the dongles by their USB ids and tries to open each once.
std::vector<DongleFound> find_dongles();
