#include "transport/dongle_discovery.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <hidapi.h>
#include <unistd.h>

#include "transport/dongle_usb.h"

namespace {

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM;
}

void try_open(const DongleListed& node, DongleFound* found)
{
    errno = 0;
    hid_device* device = hid_open(node.vendor_id, node.product_id, node.has_serial ? node.serial.c_str() : nullptr);
    int error = errno;
    if (device) {
        hid_close(device);
        found->access = DongleAccess::OPENS;
        return;
    }
    // hidapi does not promise to keep open()'s errno: ask the node itself
    // whether this user may use it. Only a refusal replaces the reason; a
    // node that is not a file (or gone by now) says nothing of the open.
    if (!is_permission_error(error) && !node.path.empty() && access(node.path.c_str(), R_OK | W_OK) != 0 &&
        is_permission_error(errno))
        error = errno;
    found->access = is_permission_error(error) ? DongleAccess::NO_PERMISSION : DongleAccess::FAILS;
    found->reason = error != 0 ? std::strerror(error) : "the device could not be opened";
}

}  // namespace

std::vector<DongleListed> list_dongles()
{
    std::vector<DongleListed> dongles;
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    for (hid_device_info* node = list; node; node = node->next) {
        DongleListed listed;
        listed.vendor_id = node->vendor_id;
        listed.product_id = node->product_id;
        listed.path = node->path ? node->path : "";
        listed.has_serial = node->serial_number != nullptr;
        listed.serial = node->serial_number ? node->serial_number : L"";
        dongles.push_back(std::move(listed));
    }
    if (list)
        hid_free_enumeration(list);
    return dongles;
}

std::vector<DongleFound> find_dongles()
{
    std::vector<DongleFound> dongles;
    for (const DongleListed& node : list_dongles()) {
        DongleFound found;
        found.path = node.path;
        found.serial = node.serial;
        try_open(node, &found);
        dongles.push_back(found);
    }
    return dongles;
}
