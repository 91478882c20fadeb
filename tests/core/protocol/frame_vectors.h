// Payloads and the frames the dongle expects for them, shared by the frame
// builder's tests and the link's hand-over of a frame to the writer.
#pragma once

#include <cstdint>
#include <vector>

namespace frame_vectors {

using Bytes = std::vector<uint8_t>;

struct FrameVector {
    const char* name;
    Bytes payload;
    Bytes frame;
};

inline std::vector<FrameVector> frame_vectors()
{
    Bytes configure_zero(16, 0x00);
    configure_zero[0] = 0x2D;
    Bytes configure_zero_frame(20, 0x00);  // BE 10 2D 00 .. 00 00 2D
    configure_zero_frame[0] = 0xBE;
    configure_zero_frame[1] = 0x10;
    configure_zero_frame[2] = 0x2D;
    configure_zero_frame[19] = 0x2D;

    const Bytes all_ff(255, 0xFF);
    Bytes all_ff_frame(259, 0xFF);  // BE FF, 255 x FF, 7E 01
    all_ff_frame[0] = 0xBE;
    all_ff_frame[257] = 0x7E;
    all_ff_frame[258] = 0x01;

    return {
        {"start", {0x0D}, {0xBE, 0x01, 0x0D, 0x00, 0x0D}},
        {"enable", {0x2B}, {0xBE, 0x01, 0x2B, 0x00, 0x2B}},
        {"configure of zeros", configure_zero, configure_zero_frame},
        {"255 bytes FF, sum cut to 15 bits", all_ff, all_ff_frame},
        {"start byte in the payload", {0x2D, 0xBE, 0x00, 0xBE},
         {0xBE, 0x04, 0x2D, 0xBE, 0x00, 0xBE, 0x01, 0xA9}},
        {"configure KITCHEN1",
         {0x2D, 0x4B, 0x49, 0x54, 0x43, 0x48, 0x45, 0x4E, 0x31, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x02, 0xF6},
         {0xBE, 0x10, 0x2D, 0x4B, 0x49, 0x54, 0x43, 0x48, 0x45, 0x4E, 0x31, 0x00, 0x0A, 0x00, 0x00,
          0x01, 0x02, 0xF6, 0x03, 0x67}},
    };
}

}  // namespace frame_vectors
