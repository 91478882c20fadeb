#include "transport/dongle_discovery.h"

#include <cerrno>
#include <cstring>

#include <hidapi.h>
#include <unistd.h>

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
        found.serial = node->serial_number ? node->serial_number : L"";
        try_open(*node, &found);
        dongles.push_back(found);
    }
    if (list)
        hid_free_enumeration(list);
    return dongles;
}
