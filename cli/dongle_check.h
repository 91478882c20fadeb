// Which dongles are plugged in, and whether this user may open each. The
// link opens the first dongle by itself; the tool looks first so that it can
// say why it cannot go on (no dongle, or no permission) instead of waiting.
#pragma once

#include <string>
#include <vector>

enum class DongleAccess {
    OPENS,          // opened and closed again
    NO_PERMISSION,  // the system refused us (EACCES or EPERM)
    FAILS,          // could not be opened for another reason (busy, gone)
};

struct DongleFound {
    std::string path;    // the system's device path (/dev/hidrawN)
    std::string serial;  // the USB serial number string, UTF-8
    DongleAccess access = DongleAccess::FAILS;
    std::string reason;  // for FAILS and NO_PERMISSION: the system's message
};

// Enumerates the dongles by their USB ids and tries to open each once.
std::vector<DongleFound> find_dongles();

// The udev rule that gives the user at the seat access to the dongle.
inline constexpr char DONGLE_UDEV_RULE[] = "69-morv-dongle.rules";

// MORV_EXIT_DONE when a dongle opens; MORV_EXIT_NO_PERMISSION when one is
// present but none may be opened for lack of permission; otherwise
// MORV_EXIT_NO_DONGLE. Prints the reason on standard error unless done.
int check_dongle_present(const std::vector<DongleFound>& dongles);
