// The configure command's payload and frame, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/protocol/configure_payload.h"
#include "core/table/beacon_record.h"
#include "core/protocol/frame.h"

namespace {

// The name is copied without its NUL; the zeroed record supplies the end and the padding. The name
// must fit the record's field, as the length is not checked here.
BeaconRecord Record(uint32_t serial, const char* name, uint16_t interval, int8_t tx_level)
{
    BeaconRecord record{};
    record.serial_number = serial;
    std::memcpy(record.name, name, std::strlen(name));
    record.interval = interval;
    record.tx_level = tx_level;
    return record;
}

// Returns the whole payload, so comparing two vectors checks the length along with the bytes.
std::vector<uint8_t> Payload(const BeaconRecord& record)
{
    std::vector<uint8_t> payload(CONFIG_PAYLOAD_SIZE);
    build_configure_payload(record, payload.data());
    return payload;
}

struct PayloadCase {
    const char* what;
    BeaconRecord record;
    std::vector<uint8_t> payload;
};

// After the leading 0x2D come eight name bytes, then the interval and the serial, both most
// significant byte first, then the level in two's complement. In the first case interval 10 is 00
// 0A, serial 258 is 00 00 01 02 and level -10 is F6.
TEST(ConfigurePayload, LaysOutNameIntervalSerialAndLevel)
{
    BeaconRecord no_name = Record(0xFFFFFFFFu, "", 0xFFFF, -128);
    // Only the eight name bytes are set, directly, since Record was given an empty name and left
    // them zero.
    std::memset(no_name.name, 0xFF, BEACON_NAME_BYTES);
    // Fields outside the payload must not leak into it.
    BeaconRecord busy = Record(0x01020304u, "AB", 0x0A0B, 0);
    busy.rssi = -1;
    busy.report_kind = REPORT_KIND_INTERVAL;
    busy.config_countdown = -1;
    busy.number = 0xFFFFFFFFu;

    const PayloadCase cases[] = {
        {"KITCHEN1 vector", Record(258, "KITCHEN1", 10, -10),
         {0x2D, 0x4B, 0x49, 0x54, 0x43, 0x48, 0x45, 0x4E, 0x31, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x02, 0xF6}},
        {"no name, every number at its top", no_name,
         {0x2D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
        {"short name, other fields set", busy,
         {0x2D, 0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x01, 0x02, 0x03, 0x04, 0x00}},
    };
    for (const PayloadCase& c : cases)
        EXPECT_EQ(Payload(c.record), c.payload) << c.what;
}

TEST(ConfigurePayload, KitchenFrame)
{
    const std::vector<uint8_t> payload = Payload(Record(258, "KITCHEN1", 10, -10));
    std::vector<uint8_t> frame(CONFIG_PAYLOAD_SIZE + LINK_FRAME_OVERHEAD);
    // The builder returns the length it wrote, which must fill the buffer exactly: 16 payload
    // bytes and 4 of overhead make 20. The payload stands unchanged between two bytes in front and
    // two behind.
    ASSERT_EQ(link_build_frame(payload.data(), CONFIG_PAYLOAD_SIZE, frame.data()), frame.size());
    const std::vector<uint8_t> expected = {0xBE, 0x10, 0x2D, 0x4B, 0x49, 0x54, 0x43, 0x48, 0x45, 0x4E,
                                           0x31, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x02, 0xF6, 0x03, 0x67};
    EXPECT_EQ(frame, expected);
}

}  // namespace
