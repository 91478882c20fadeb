/*
 * Builds a complete link frame in the caller's buffer; the checksum covers the payload alone, not
 * the start and length bytes.
 */
#include "core/protocol/frame.h"

#include <cstring>

uint16_t link_checksum(const uint8_t* payload, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += payload[i];
    return static_cast<uint16_t>(sum & LINK_CHECKSUM_MASK);
}

size_t link_build_frame(const uint8_t* payload, uint8_t length, uint8_t* out)
{
    if (length == 0)
        return 0;
    const uint16_t sum = link_checksum(payload, length);
    out[0] = LINK_FRAME_START;
    out[1] = length;
    std::memcpy(out + 2, payload, length);
    // Payload 01 02 sums to 3 and gives BE 02 01 02 00 03.
    out[2 + length] = static_cast<uint8_t>(sum >> 8);
    out[3 + length] = static_cast<uint8_t>(sum & 0xFF);
    return length + LINK_FRAME_OVERHEAD;
}
