// Which dongles are plugged in. The link lists them (list_dongles) and opens
// the one it chose; a front end looks first (find_dongles) so that it can say
// why it cannot go on (no dongle, or no permission) instead of waiting.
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

// A dongle as the system lists it, before anyone opens it.
struct DongleListed {
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    std::string path;           // the system's device path (/dev/hidrawN); may be empty
    bool has_serial = false;    // the system gave a serial number string (maybe an empty one)
    std::wstring serial;        // that string; empty when there is none
};

// Enumerates the dongles by their USB ids, in the system's order; opens
// none. Any thread.
std::vector<DongleListed> list_dongles();

// Enumerates the dongles by their USB ids and tries to open each once. Any
// thread; opens and closes each dongle once, so not while the link holds one
// open.
std::vector<DongleFound> find_dongles();
