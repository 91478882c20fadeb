// Frame building: the pure builder and the checksum, byte for byte.
#include <gtest/gtest.h>

#include "core/protocol/frame.h"
#include "frame_vectors.h"

namespace {

using frame_vectors::Bytes;
using frame_vectors::FrameVector;

TEST(LinkFrame, BuilderProducesTheDocumentedBytes)
{
    for (const FrameVector& v : frame_vectors::frame_vectors()) {
        SCOPED_TRACE(v.name);
        // Sized to the exact frame, so the comparison below covers each byte; a one-byte payload
        // gives five.
        Bytes built(v.payload.size() + LINK_FRAME_OVERHEAD);
        const size_t n = link_build_frame(v.payload.data(), static_cast<uint8_t>(v.payload.size()),
                                          built.data());
        EXPECT_EQ(n, v.frame.size());
        EXPECT_EQ(built, v.frame);
    }
}

TEST(LinkFrame, NoFrameForAnEmptyPayload)
{
    // Has real bytes behind it, so the 0 returned can come only from the length passed.
    const Bytes payload(8, 0x0D);
    uint8_t out[8] = {};
    EXPECT_EQ(link_build_frame(payload.data(), 0, out), 0u);
}

TEST(LinkFrame, ChecksumIsTheMaskedSum)
{
    struct Sum {
        Bytes payload;
        uint16_t checksum;
    };
    // The sum is cut to its low 15 bits: 129 x 255 = 32895 = 0x807F, and masking with 0x7FFF
    // leaves 0x007F.
    const Sum sums[] = {
        {{0x00}, 0x0000},
        {{0xFF, 0xFF}, 0x01FE},
        {Bytes(128, 0xFF), 0x7F80},  // 32640 still fits in 15 bits
        {Bytes(129, 0xFF), 0x007F},  // 32895 loses bit 15
    };
    for (const Sum& s : sums)
        EXPECT_EQ(link_checksum(s.payload.data(), s.payload.size()), s.checksum) << s.payload.size();
}

}  // namespace
