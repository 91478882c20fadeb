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

}  // namespace

void probe_dongle(DongleFound& dongle)
{
    errno = 0;
    hid_device* device = dongle.path.empty()
                             ? hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID,
                                        dongle.serial.empty() ? nullptr : dongle.serial.c_str())
                             : hid_open_path(dongle.path.c_str());
    int error = errno;
    if (device) {
        hid_close(device);
        dongle.access = DongleAccess::OPENS;
        dongle.reason.clear();
        return;
    }
    // hidapi does not promise to keep open()'s errno: ask the node itself
    // whether this user may use it. Only a refusal replaces the reason; a
    // node that is not a file (or gone by now) says nothing of the open.
    if (!is_permission_error(error) && !dongle.path.empty() && access(dongle.path.c_str(), R_OK | W_OK) != 0 &&
        is_permission_error(errno))
        error = errno;
    dongle.access = is_permission_error(error) ? DongleAccess::NO_PERMISSION : DongleAccess::FAILS;
    dongle.reason = error != 0 ? std::strerror(error) : "the device could not be opened";
}

std::vector<DongleFound> find_dongles()
{
    std::vector<DongleFound> dongles = list_dongles();
    for (DongleFound& dongle : dongles)
        probe_dongle(dongle);
    return dongles;
}

std::vector<DongleFound> list_dongles()
{
    std::vector<DongleFound> dongles;
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    for (hid_device_info* node = list; node; node = node->next) {
        DongleFound found;
        found.path = node->path ? node->path : "";
        found.serial = node->serial_number ? node->serial_number : L"";
        dongles.push_back(found);
    }
    if (list)
        hid_free_enumeration(list);
    return dongles;
}
