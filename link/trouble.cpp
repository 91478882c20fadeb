// Why the link is not connected, from the connection state and the result
// of the transport's last open, and the words the front ends use for it.
#include <mutex>
#include <string>

#include "link/link.h"
#include "link/link_state.h"
#include "transport/hid_transport.h"

namespace {

// The status texts are not translated. Each says what keeps the link from
// the dongle and what the user can do about it.
constexpr char STATUS_CONNECTED_TEXT[] = "Connected to rf-dongle";
constexpr char STATUS_NOT_CONNECTED_TEXT[] = "Not connected";
constexpr char STATUS_NO_DONGLE_TEXT[] = "Not connected - plug in the rf-dongle";
constexpr char STATUS_NO_PERMISSION_TEXT[] =
    "Not connected - no permission to open the rf-dongle: install the udev rule 69-morv-dongle.rules (see \"man morv\")";
constexpr char STATUS_OPEN_FAILED_TEXT[] = "Not connected - the rf-dongle cannot be opened";
constexpr char STATUS_NO_DEVICE_NODE_TEXT[] = "Not connected - the rf-dongle is listed, but its device node";
constexpr char STATUS_NO_DEVICE_NODE_END[] = "cannot be opened";
constexpr char STATUS_SILENT_TEXT[] =
    "Not connected - the rf-dongle is silent: its reads do not come back. Waiting for them, or for the "
    "dongle to be unplugged";

// The node the connection thread last opened; a leaf lock guards it.
std::mutex open_node_mutex;
std::string open_node;

}  // namespace

void link_note_open_node(const std::string& node)
{
    std::lock_guard<std::mutex> guard(open_node_mutex);
    open_node = node;
}

std::string link_open_failure_node()
{
    std::lock_guard<std::mutex> guard(open_node_mutex);
    return open_node;
}

LinkTrouble link_get_trouble()
{
    const unsigned status = link_get_status();
    if (status == LINK_STATUS_CONNECTED)
        return LINK_TROUBLE_NONE;
    if (status == LINK_READER_STUCK)
        return LINK_TROUBLE_SILENT;
    switch (usb_last_open_result()) {
    case UsbOpenResult::NOT_PERMITTED: return LINK_TROUBLE_NO_PERMISSION;
    case UsbOpenResult::FAILED: return LINK_TROUBLE_OPEN_FAILED;
    case UsbOpenResult::OPENED: return LINK_TROUBLE_BRINGING_UP;
    // An enumeration that no longer lists the dongle clears the result: a
    // node missing stands only while the dongle is listed.
    case UsbOpenResult::GONE: return LINK_TROUBLE_NO_DEVICE_NODE;
    case UsbOpenResult::NOTHING_TO_OPEN:
    default: return LINK_TROUBLE_NO_DONGLE;
    }
}

std::string link_status_text()
{
    switch (link_get_trouble()) {
    case LINK_TROUBLE_NONE: return STATUS_CONNECTED_TEXT;
    case LINK_TROUBLE_NO_DONGLE: return STATUS_NO_DONGLE_TEXT;
    case LINK_TROUBLE_NO_PERMISSION: return STATUS_NO_PERMISSION_TEXT;
    case LINK_TROUBLE_OPEN_FAILED: {
        const std::string reason = link_open_failure_reason();
        return reason.empty() ? std::string(STATUS_OPEN_FAILED_TEXT)
                              : std::string(STATUS_OPEN_FAILED_TEXT) + ": " + reason;
    }
    case LINK_TROUBLE_NO_DEVICE_NODE: {
        std::string text = STATUS_NO_DEVICE_NODE_TEXT;
        const std::string node = link_open_failure_node();
        if (!node.empty())
            text += " " + node;
        text += std::string(" ") + STATUS_NO_DEVICE_NODE_END;
        const std::string reason = link_open_failure_reason();
        return reason.empty() ? text : text + ": " + reason;
    }
    case LINK_TROUBLE_SILENT: return STATUS_SILENT_TEXT;
    case LINK_TROUBLE_BRINGING_UP:
    default: return STATUS_NOT_CONNECTED_TEXT;
    }
}

std::string link_open_failure_reason()
{
    return usb_last_open_failure();
}

void link_note_dongles_found(int count)
{
    // An unplugged dongle's last open result must not outlive it.
    if (count == 0)
        usb_note_nothing_to_open();
}
