// Frame building: the pure builder and link_send_frame's hand-over to the
// write slot.
#include <gtest/gtest.h>

#include <mutex>

#include "core/protocol/frame.h"
#include "link/link.h"
#include "link_test_support.h"
#include "transport/io_threads.h"

namespace {

using link_test::Bytes;

// payload goes in without framing; frame is what must come out: start byte BE, length, payload,
// then the checksum with its high byte first.
struct FrameVector {
    const char* name;
    Bytes payload;
    Bytes frame;
};

std::vector<FrameVector> frame_vectors()
{
    // Sixteen payload bytes that sum to 0x2D. The frame is four bytes longer, so the checksum sits
    // at indexes 18 and 19 as 00 2D.
    Bytes configure_zero(16, 0x00);
    configure_zero[0] = 0x2D;
    Bytes configure_zero_frame(20, 0x00);  // BE 10 2D 00 .. 00 00 2D
    configure_zero_frame[0] = 0xBE;
    configure_zero_frame[1] = 0x10;
    configure_zero_frame[2] = 0x2D;
    configure_zero_frame[19] = 0x2D;

    // The sum is 255 x 255 = 65025 = 0xFE01, and clearing bit 15 leaves 0x7E01, which is the 7E 01
    // at the end.
    const Bytes all_ff(255, 0xFF);
    Bytes all_ff_frame(259, 0xFF);  // BE FF, 255 x FF, 7E 01
    all_ff_frame[0] = 0xBE;
    all_ff_frame[257] = 0x7E;
    all_ff_frame[258] = 0x01;

    // The start-byte case shows that BE inside a payload is sent as it is, without escaping: 2D +
    // BE + 00 + BE = 0x1A9.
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

// What link_send_frame left in the write slot (no writer runs here).
Bytes take_write_slot()
{
    uint8_t out[WRITE_SLOT_SIZE];
    // The take must run under the device mutex. An empty slot gives n = 0 and so an empty result,
    // which the tests read as "nothing was sent".
    std::lock_guard<platform::Lock> guard(device_io_mutex());
    const size_t n = write_slot_take_locked(out);
    return Bytes(out, out + n);
}

TEST(LinkFrame, BuilderAndSendFrameProduceTheDocumentedBytes)
{
    for (const FrameVector& v : frame_vectors()) {
        SCOPED_TRACE(v.name);
        // The comparison below covers the whole buffer, so the overhead constant has to match the
        // frame's extra bytes exactly.
        Bytes built(v.payload.size() + LINK_FRAME_OVERHEAD);
        const size_t n = link_build_frame(v.payload.data(), static_cast<uint8_t>(v.payload.size()),
                                          built.data());
        EXPECT_EQ(n, v.frame.size());
        EXPECT_EQ(built, v.frame);

        // Empties the slot first, so that the bytes taken after the send can only come from this
        // send.
        take_write_slot();
        EXPECT_EQ(link_send_frame(v.payload.data(), v.payload.size()), 0);
        EXPECT_EQ(take_write_slot(), v.frame);
    }
}

TEST(LinkFrame, OnlyTheLowEightBitsOfTheLengthCount)
{
    // Longer than 257 bytes, so the lengths passed below stay inside the buffer even if they were
    // used uncut.
    const Bytes payload(300, 0x0D);
    take_write_slot();

    // 256: no payload left, nothing handed over.
    EXPECT_EQ(link_send_frame(payload.data(), 256), -1);
    EXPECT_TRUE(take_write_slot().empty());
    EXPECT_EQ(link_send_frame(payload.data(), 0), -1);
    EXPECT_TRUE(take_write_slot().empty());

    // 257: a one-byte payload.
    EXPECT_EQ(link_send_frame(payload.data(), 257), 0);
    EXPECT_EQ(take_write_slot(), (Bytes{0xBE, 0x01, 0x0D, 0x00, 0x0D}));

    uint8_t out[8] = {};
    // The pure builder refuses an empty payload too, by returning a length of 0.
    EXPECT_EQ(link_build_frame(payload.data(), 0, out), 0u);
}

TEST(LinkFrame, ChecksumIsTheMaskedSum)
{
    // The checksum adds the payload bytes and keeps 15 bits. Two bytes FF give 510 = 0x01FE, while
    // 129 of them pass 0x7FFF and wrap.
    struct Sum {
        Bytes payload;
        uint16_t checksum;
    };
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
