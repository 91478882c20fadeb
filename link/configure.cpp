// The configure command, sent through the dongle.
#include "core/protocol/configure_payload.h"
#include "link/link.h"

bool link_configure_beacon(const BeaconSettings& settings)
{
    uint8_t payload[CONFIG_PAYLOAD_SIZE];
    build_configure_payload(settings, payload);
    return link_send_command(payload, CONFIG_PAYLOAD_SIZE) == 0;
}
