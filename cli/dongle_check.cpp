/*
 * Turns the list of dongles into one exit code and message: a dongle that opens wins over all
 * else, then come an empty list, missing permission, and other reasons.
 */
#include "cli/dongle_check.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "transport/dongle_usb.h"

int check_dongle_present(const std::vector<DongleFound>& dongles)
{
    bool denied = false;
    for (const DongleFound& dongle : dongles) {
        if (dongle.access == DongleAccess::OPENS)
            return MORV_EXIT_DONE;
        // Only noted, since a later dongle in the list may still open.
        denied = denied || dongle.access == DongleAccess::NO_PERMISSION;
    }
    if (dongles.empty()) {
        std::fprintf(stderr, "morv: no dongle found (USB %04x:%04x)\n", DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
        return MORV_EXIT_NO_DONGLE;
    }
    if (denied) {
        std::fprintf(stderr,
                     "morv: the dongle %s is present but this user may not open it: install the udev rule %s "
                     "and plug the dongle in again (see `morv devices`)\n",
                     dongles.front().path.c_str(), DONGLE_UDEV_RULE);
        return MORV_EXIT_NO_PERMISSION;
    }
    // The list is not empty here, so front() exists.
    std::fprintf(stderr, "morv: the dongle %s cannot be opened: %s\n", dongles.front().path.c_str(),
                 dongles.front().reason.c_str());
    return MORV_EXIT_NO_DONGLE;
}
