// Which dongles are plugged in, and whether this user may open each. The
// link lists them (list_dongles) and opens the one it chose; a front end
// looks first so that it can say why it cannot go on (no dongle, or no
// permission) instead of waiting.
//
// Any thread. find_dongles and probe_dongle open and close a dongle once,
// so not while the link holds it open; list_dongles and dongles_to_probe
// open none (a program that uses one of several must leave the others
// alone).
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
// none.
std::vector<DongleListed> list_dongles();

// The same dongles as entries to probe: each is FAILS with an empty reason
// until probe_dongle has tried it.
std::vector<DongleFound> dongles_to_probe();

// Tries to open this dongle once (by its path, so that another dongle with
// the same serial number is not the one opened) and notes how it went.
void probe_dongle(DongleFound& dongle);

// Enumerates the dongles and tries to open each once.
std::vector<DongleFound> find_dongles();
