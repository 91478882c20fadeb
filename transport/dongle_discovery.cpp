/*
 * Lists the dongles hidapi enumerates and finds out whether each can be opened. list_dongles
 * copies the enumeration, dongles_to_probe keeps only path and serial from it, and find_dongles
 * passes those entries one by one to probe_dongle, which fills in the outcome in place. Nothing is
 * cached, so each search enumerates afresh.
 */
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

}  // namespace

void probe_dongle(DongleFound& dongle)
{
    // A failed open may leave errno untouched; without this, an older error would pass for its
    // reason.
    errno = 0;
    // Without a path the USB ids decide, and a null serial lets hidapi take the first match.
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
    // For example, EIO from the open followed by EACCES from access() ends as NO_PERMISSION; if
    // access() succeeds, EIO stays and gives FAILS.
    dongle.access = is_permission_error(error) ? DongleAccess::NO_PERMISSION : DongleAccess::FAILS;
    dongle.reason = error != 0 ? std::strerror(error) : "the device could not be opened";
}

std::vector<DongleFound> find_dongles()
{
    std::vector<DongleFound> dongles = dongles_to_probe();
    for (DongleFound& dongle : dongles)
        probe_dongle(dongle);
    return dongles;
}

std::vector<DongleListed> list_dongles()
{
    std::vector<DongleListed> dongles;
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    for (hid_device_info* node = list; node; node = node->next) {
        DongleListed listed;
        listed.vendor_id = node->vendor_id;
        listed.product_id = node->product_id;
        // Assigning a null pointer to a string is undefined, hence the fallback.
        listed.path = node->path ? node->path : "";
        listed.has_serial = node->serial_number != nullptr;
        listed.serial = node->serial_number ? node->serial_number : L"";
        dongles.push_back(std::move(listed));
    }
    // This also frees the strings the nodes point to, so it must follow the copying.
    if (list)
        hid_free_enumeration(list);
    return dongles;
}

std::vector<DongleFound> dongles_to_probe()
{
    std::vector<DongleFound> dongles;
    for (DongleListed& listed : list_dongles()) {
        DongleFound found;
        found.path = std::move(listed.path);
        found.serial = std::move(listed.serial);
        dongles.push_back(std::move(found));
    }
    return dongles;
}
