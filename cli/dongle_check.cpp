#include "cli/dongle_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <hidapi.h>
#include <unistd.h>

#include "cli/exit_codes.h"
#include "cli/text.h"
#include "transport/dongle_usb.h"

namespace {

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM;
}

void try_open(const hid_device_info& node, DongleFound* found)
{
    errno = 0;
    hid_device* device = hid_open(node.vendor_id, node.product_id, node.serial_number);
    int error = errno;
    if (device) {
        hid_close(device);
        found->access = DongleAccess::OPENS;
        return;
    }
    // hidapi does not promise to keep open()'s errno: ask the node itself
    // whether this user may use it. Only a refusal replaces the reason; a
    // node that is not a file (or gone by now) says nothing of the open.
    if (!is_permission_error(error) && node.path && access(node.path, R_OK | W_OK) != 0 &&
        is_permission_error(errno))
        error = errno;
    found->access = is_permission_error(error) ? DongleAccess::NO_PERMISSION : DongleAccess::FAILS;
    found->reason = error != 0 ? std::strerror(error) : "the device could not be opened";
}

}  // namespace

std::vector<DongleFound> find_dongles()
{
    std::vector<DongleFound> dongles;
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    for (hid_device_info* node = list; node; node = node->next) {
        DongleFound found;
        found.path = node->path ? node->path : "";
        found.serial = node->serial_number ? utf8_from_wide(node->serial_number) : "";
        try_open(*node, &found);
        dongles.push_back(found);
    }
    if (list)
        hid_free_enumeration(list);
    return dongles;
}

int check_dongle_present(const std::vector<DongleFound>& dongles)
{
    bool denied = false;
    for (const DongleFound& dongle : dongles) {
        if (dongle.access == DongleAccess::OPENS)
            return MORV_EXIT_DONE;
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
    std::fprintf(stderr, "morv: the dongle %s cannot be opened: %s\n", dongles.front().path.c_str(),
                 dongles.front().reason.c_str());
    return MORV_EXIT_NO_DONGLE;
}
