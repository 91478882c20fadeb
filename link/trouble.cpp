// Why the link is not connected, from the connection state and the result
// of the transport's last open.
#include "link/link.h"
#include "link/link_state.h"
#include "transport/hid_transport.h"

LinkTrouble link_get_trouble()
{
    if (link_get_status() == LINK_STATUS_CONNECTED)
        return LINK_TROUBLE_NONE;
    switch (usb_last_open_result()) {
    case UsbOpenResult::NOT_PERMITTED: return LINK_TROUBLE_NO_PERMISSION;
    case UsbOpenResult::OPENED: return LINK_TROUBLE_BRINGING_UP;
    case UsbOpenResult::NOTHING_TO_OPEN:
    case UsbOpenResult::FAILED:
    default: return LINK_TROUBLE_NO_DONGLE;
    }
}

void link_note_dongles_found(int count)
{
    // An unplugged dongle's last open result must not outlive it.
    if (count == 0)
        usb_note_nothing_to_open();
}
