// Building link frames. Pure functions, no state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/protocol.h"

// The 15-bit checksum of a payload: the sum of its bytes, masked.
uint16_t link_checksum(const uint8_t* payload, size_t length);

// Writes the frame for `length` payload bytes into `out`, which must hold
// length + LINK_FRAME_OVERHEAD bytes. Returns the frame's length; 0 when
// `length` is 0 (a frame carries at least its type byte).
size_t link_build_frame(const uint8_t* payload, uint8_t length, uint8_t* out);
