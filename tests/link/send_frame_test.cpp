// link_send_frame's hand-over to the write slot: the frames the builder
// makes, and the length counted by its low eight bits.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/core/protocol/frame_vectors.h"
#include "link/link.h"
#include "link_test_support.h"
#include "transport/io_threads.h"

namespace {

using link_test::Bytes;

// What link_send_frame left in the write slot (no writer runs here).
Bytes take_write_slot()
{
    uint8_t out[WRITE_SLOT_SIZE];
    std::lock_guard<platform::Lock> guard(device_io_mutex());
    const size_t n = write_slot_take_locked(out);
    return Bytes(out, out + n);
}

TEST(LinkFrame, SendFrameHandsOverTheDocumentedBytes)
{
    for (const frame_vectors::FrameVector& v : frame_vectors::frame_vectors()) {
        SCOPED_TRACE(v.name);
        take_write_slot();
        EXPECT_EQ(link_send_frame(v.payload.data(), v.payload.size()), 0);
        EXPECT_EQ(take_write_slot(), v.frame);
    }
}

TEST(LinkFrame, OnlyTheLowEightBitsOfTheLengthCount)
{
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
}

}  // namespace
