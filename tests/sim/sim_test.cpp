// The simulated dongle driven through the hidapi functions, as the program's
// transport drives it. Frames are built and parsed here by hand so that the
// checks do not lean on the link's own code.
#include <gtest/gtest.h>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/protocol.h"
#include "transport/dongle_usb.h"
#include "sim/demo_scene.h"
#include "sim/sim.h"
#include "link_test_support.h"

namespace {

using link_test::Bytes;
using link_test::concat;
using link_test::frame_of;

// Sends stream bytes as 65-byte output reports, the last one zero padded.
void write_stream(hid_device* dev, const Bytes& stream)
{
    // Each report has the report id 0 in byte 0 and up to 64 stream bytes from byte 1. A stream of
    // 70 bytes gives two reports, the second with 6 data bytes and 58 zeros; an empty stream
    // writes nothing.
    for (size_t at = 0; at < stream.size(); at += 64) {
        uint8_t report[65] = {};
        for (size_t i = 0; i < 64 && at + i < stream.size(); ++i)
            report[1 + i] = stream[at + i];
        // hid_write counts the report id, hence 65 and not 64. A failed ASSERT leaves only this
        // helper; the calling test runs on.
        ASSERT_EQ(hid_write(dev, report, sizeof report), 65);
    }
}

void send_command(hid_device* dev, const Bytes& payload)
{
    // Each command starts a report of its own, so two commands sent in a row never share one.
    write_stream(dev, frame_of(payload));
}

// Every input report waiting, its data bytes in order.
Bytes read_stream(hid_device* dev)
{
    Bytes stream;
    uint8_t buffer[65];
    for (;;) {
        // Needs a non-blocking handle: there 0 means that nothing is waiting, while a blocking
        // handle would hang here after the last report. A failed read (-1) ends the loop too, so a
        // dead handle also yields an empty stream.
        const int n = hid_read(dev, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Input reports arrive without a report id byte, so a full one is 64 bytes although the
        // buffer has room for 65.
        EXPECT_EQ(n, 64);
        stream.insert(stream.end(), buffer, buffer + n);
    }
    return stream;
}

// The valid frames' payloads in a stream (the test's own parser).
std::vector<Bytes> frames_in(const Bytes& stream)
{
    // A frame is 0xBE, a length byte, that many payload bytes and a two-byte checksum, high byte
    // first. Whatever lies between frames, such as the zero padding of a report, is stepped over
    // byte by byte.
    std::vector<Bytes> frames;
    size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != 0xBE) {
            ++i;
            continue;
        }
        if (i + 1 >= stream.size())
            break;
        const size_t n = stream[i + 1];
        // A zero length, or one that runs past the end of the stream, costs only the start and
        // length bytes. In BE 00 BE 01 0D 00 0D the scan goes on at the second BE and still finds
        // the frame with payload 0D.
        if (n == 0 || i + 4 + n > stream.size()) {
            i += 2;
            continue;
        }
        Bytes payload(stream.begin() + static_cast<long>(i + 2),
                      stream.begin() + static_cast<long>(i + 2 + n));
        unsigned sum = 0;
        for (uint8_t b : payload)
            sum += b;
        // Only 15 bits of the sum count, so the top bit of the high byte is masked off on both
        // sides. A payload of 255 bytes of 0xFF sums to 65025, which is compared as 32257.
        const unsigned sent = ((stream[i + 2 + n] & 0x7Fu) << 8) | stream[i + 3 + n];
        if ((sum & 0x7FFF) == sent)
            frames.push_back(payload);
        // A frame is skipped whole even when its checksum is wrong, so that a 0xBE inside its
        // payload is not taken for a new start.
        i += 4 + n;
    }
    return frames;
}

size_t count_type(const std::vector<Bytes>& frames, uint8_t type)
{
    size_t n = 0;
    // Reading f[0] needs payloads of at least one byte, which frames_in guarantees by passing over
    // frames of length zero.
    for (const Bytes& f : frames)
        n += f[0] == type;
    return n;
}

// Waits (polling) until `pred` holds; false when `ms` ran out.
template <typename Pred>
bool wait_until(Pred pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so it gets one more look after the last sleep, and
    // a condition that already holds succeeds even with a limit of 0 ms.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The simulator's state is shared by the whole process, so each test starts and ends with a reset.
// A test normally goes through open_one, perhaps bring_up, then write_stream or send_command, and
// collects the answers with read_stream and frames_in.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    // Runs after a failed ASSERT as well, so a handle left in dev_ is still closed, and before the
    // reset. A test that closes dev_ itself has to null or replace it, or it would be closed twice
    // here.
    void TearDown() override
    {
        if (dev_)
            hid_close(dev_);
        sim::reset();
    }

    // Plugs one dongle and opens it without blocking reads.
    void open_one(const std::wstring& serial = L"SIM-0001")
    {
        dongle_ = sim::plug(serial);
        dev_ = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, serial.c_str());
        ASSERT_NE(dev_, nullptr);
        // read_stream depends on this: it stops at the first read that returns 0.
        ASSERT_EQ(hid_set_nonblocking(dev_, 1), 0);
    }

    // The order matters: with 0x2B first the dongle stays disabled. The acknowledgements and
    // information frames stay in the input queue, so tests that count later frames call
    // read_stream once to empty it.
    void bring_up()
    {
        send_command(dev_, {0x0D});
        send_command(dev_, {0x2B});
    }

    std::shared_ptr<sim::Dongle> dongle_;
    // Null means there is nothing for TearDown to close.
    hid_device* dev_ = nullptr;
};

// ---- Enumeration and opening -------------------------------------------------

TEST_F(SimTest, EnumerationListsPluggedDonglesInPlugOrder)
{
    EXPECT_EQ(hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID), nullptr);

    auto a = sim::plug(L"AAA");
    auto b = sim::plug(L"BBB");
    struct Query {
        unsigned short vid, pid;
        std::vector<std::wstring> serials;
    };
    // A vendor or product id of 0 matches anything in hidapi, so {0, 0} lists both dongles, while
    // one wrong id is enough to list none.
    const Query queries[] = {
        {DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, {L"AAA", L"BBB"}},
        {0, 0, {L"AAA", L"BBB"}},
        {DONGLE_VENDOR_ID, 0, {L"AAA", L"BBB"}},
        {0x1234, DONGLE_PRODUCT_ID, {}},
        {DONGLE_VENDOR_ID, 0x0007, {}},
    };
    for (const Query& q : queries) {
        hid_device_info* list = hid_enumerate(q.vid, q.pid);
        std::vector<std::wstring> seen;
        for (hid_device_info* node = list; node; node = node->next) {
            EXPECT_EQ(node->vendor_id, DONGLE_VENDOR_ID);
            EXPECT_EQ(node->product_id, DONGLE_PRODUCT_ID);
            EXPECT_NE(node->path, nullptr);
            ASSERT_NE(node->serial_number, nullptr);
            // The serial number is copied because the list and its strings are gone after
            // hid_free_enumeration.
            seen.emplace_back(node->serial_number);
        }
        hid_free_enumeration(list);
        EXPECT_EQ(seen, q.serials) << q.vid << ":" << q.pid;
    }

    a->unplug();
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::wstring(list->serial_number), L"BBB");
    EXPECT_EQ(list->next, nullptr);
    hid_free_enumeration(list);
}

TEST_F(SimTest, OpenPicksBySerialOrTheFirstAndHonoursFailOpens)
{
    auto a = sim::plug(L"AAA");
    auto b = sim::plug(L"BBB");

    // With no serial number given, the first match in plug order is opened, here AAA.
    hid_device* first = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(a->open());
    EXPECT_FALSE(b->open());
    hid_close(first);
    EXPECT_FALSE(a->open());

    hid_device* second = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(b->open());
    hid_close(second);

    EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"CCC"), nullptr);
    // No handle exists after a failed open, so the error text is asked for with a null device.
    EXPECT_NE(hid_error(nullptr), nullptr);

    // The count is used up by failing opens: the next two return null and the third succeeds.
    b->fail_opens(2);
    EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB"), nullptr);
    EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB"), nullptr);
    hid_device* third = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB");
    ASSERT_NE(third, nullptr);
    hid_close(third);

    // A count of -1 does not run out after a few attempts as the 2 above did; five opens in a row
    // fail.
    b->fail_opens(-1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB"), nullptr);
    // Only successful opens are counted: one for AAA, and two for BBB, whose seven refused ones
    // leave no trace here.
    EXPECT_EQ(a->open_count(), 1);
    EXPECT_EQ(b->open_count(), 2);
}

// A dongle that is listed but cannot be opened fails every open as hidapi
// on hidraw leaves it from open(2): null, errno set, a global error text;
// a serial number nobody has gives ENOENT. Each attempt is counted.
struct RefusedOpenCase {
    // Becomes part of the generated test's name, so it must be unique among the cases and made of
    // letters and digits.
    const char* name;
    // Called with true to set the refusal up and with false to lift it, so one case serves both
    // halves of the test. The lambdas capture nothing and therefore convert to a plain function
    // pointer.
    void (*refuse)(sim::Dongle& dongle, bool refuse);
    int error;
};

const RefusedOpenCase REFUSED_OPEN_CASES[] = {
    {"NoPermission", [](sim::Dongle& d, bool refuse) { d.deny_permission(refuse); }, EACCES},
    {"Busy", [](sim::Dongle& d, bool refuse) { d.fail_opens_with(refuse ? EBUSY : 0); }, EBUSY},
    {"IoError", [](sim::Dongle& d, bool refuse) { d.fail_opens_with(refuse ? EIO : 0); }, EIO},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const RefusedOpenCase& c, std::ostream* out) { *out << c.name; }

class RefusedOpen : public SimTest, public testing::WithParamInterface<RefusedOpenCase> {};

TEST_P(RefusedOpen, LeavesErrnoAndStaysListed)
{
    const RefusedOpenCase& c = GetParam();
    auto dongle = sim::plug(L"AAA");
    c.refuse(*dongle, true);
    // A refusal affects opening only: enumeration must go on listing the dongle.
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    ASSERT_NE(list, nullptr);
    hid_free_enumeration(list);
    // The cast gives both list elements the type const wchar_t*; a bare nullptr beside a string
    // literal would leave the loop without a single element type.
    for (const wchar_t* serial : {static_cast<const wchar_t*>(nullptr), L"AAA"}) {
        // Cleared before each open so that the value checked afterwards cannot be a leftover from
        // an earlier call.
        errno = 0;
        EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, serial), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_NE(hid_error(nullptr), nullptr);
    }
    errno = 0;
    EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"BBB"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dongle->open_attempts(), 2) << "the open of another serial number never reached it";

    c.refuse(*dongle, false);
    hid_device* opened = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, L"AAA");
    ASSERT_NE(opened, nullptr);
    hid_close(opened);
    EXPECT_EQ(dongle->open_count(), 1);
    // Attempts include refused opens: two refused and one successful make 3, while open_count
    // above stands at 1.
    EXPECT_EQ(dongle->open_attempts(), 3);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedOpen, testing::ValuesIn(REFUSED_OPEN_CASES),
                         [](const testing::TestParamInfo<RefusedOpenCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Framing of what the program writes ----------------------------------------

struct FramingCase {
    const char* name;
    // Padding matters to the cases: 61 zeros followed by BE 01 2B fill the first report exactly,
    // so both checksum bytes land in the second.
    Bytes stream;                 // sent in full 64-byte reports, the last padded
    std::vector<Bytes> expected;  // frames logged, in order
};

TEST_F(SimTest, ReassemblesFramesAndAcknowledgesEveryValidOne)
{
    // 255 is the largest length one byte can state. With start, length and checksum the frame has
    // 259 bytes: four full reports and 3 bytes in a fifth.
    Bytes long_payload(255, 0xFF);
    // The payload contains BE 01 BE, which looks like the start of another frame; a parser that
    // searched inside a payload would go astray here.
    Bytes with_start{0x2D, 0xBE, 0xBE, 0x01, 0xBE};
    const FramingCase cases[] = {
        {"one frame", frame_of({0x0D}), {{0x0D}}},
        {"split across reports", concat({Bytes(60, 0), frame_of({0x2D, 1, 2, 3, 4, 5, 6, 7, 8, 9})}),
         {{0x2D, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
        {"checksum in the next report", concat({Bytes(61, 0), frame_of({0x2B})}), {{0x2B}}},
        {"255 bytes over five reports", frame_of(long_payload), {long_payload}},
        {"noise before the start", concat({{0x00, 0x11, 0x22}, frame_of({0x0D})}), {{0x0D}}},
        {"bad checksum then good", Bytes{0xBE, 0x01, 0x0D, 0x00, 0x0C, 0xBE, 0x01, 0x2B, 0x00, 0x2B},
         {{0x2B}}},
        {"checksum top bit ignored", Bytes{0xBE, 0x01, 0x0D, 0x80, 0x0D}, {{0x0D}}},
        {"empty frame then a frame", concat({{0xBE, 0x00}, frame_of({0x0D})}), {{0x0D}}},
        {"start byte inside the payload", frame_of(with_start), {with_start}},
        {"two frames in one report", concat({frame_of({0x2D}), frame_of({0x0D})}),
         {{0x2D}, {0x0D}}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame and report logs are compared by exact count, so every case needs a fresh
        // simulator and a newly plugged dongle.
        sim::reset();
        dev_ = nullptr;
        open_one();
        write_stream(dev_, c.stream);

        // Read without waiting: a frame has to be in the log by the time the hid_write that
        // completed it returns.
        const auto frames = dongle_->received_frames();
        ASSERT_EQ(frames.size(), c.expected.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].payload, c.expected[i]);
        // Division rounded up: 259 stream bytes give (259 + 63) / 64 = 5 reports, and 64 bytes
        // give exactly 1.
        const size_t reports = (c.stream.size() + 63) / 64;
        EXPECT_EQ(dongle_->received_reports().size(), reports);

        const auto answers = frames_in(read_stream(dev_));
        // Only valid frames are answered, so the case with a bad checksum expects one
        // acknowledgement for its two frames.
        EXPECT_EQ(count_type(answers, FRAME_ACK), c.expected.size());
        // No case delivers a valid 0x0D followed by a valid 0x2B, so no information frames are
        // mixed in with the acknowledgements.
        for (const Bytes& a : answers)
            EXPECT_EQ(a, Bytes{0xFF});
        hid_close(dev_);
        dev_ = nullptr;
    }
}

TEST_F(SimTest, AcknowledgementFrameIsExactAndPadded)
{
    open_one();
    send_command(dev_, {0x2D});
    uint8_t buffer[65];
    ASSERT_EQ(hid_read(dev_, buffer, sizeof buffer), 64);
    const Bytes head(buffer, buffer + 5);
    // Start byte, length 1, payload 0xFF, then the sum 0x00FF with its high byte first.
    EXPECT_EQ(head, (Bytes{0xBE, 0x01, 0xFF, 0x00, 0xFF}));
    for (int i = 5; i < 64; ++i)
        EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), 0);
}

TEST_F(SimTest, OutputReportWithAnotherReportIdFails)
{
    open_one();
    // Byte 0 is the report id, here 1. The rest is a valid 0x0D frame, so the id alone makes the
    // write fail.
    uint8_t report[65] = {1, 0xBE, 0x01, 0x0D, 0x00, 0x0D};
    EXPECT_EQ(hid_write(dev_, report, sizeof report), -1);
    EXPECT_NE(hid_error(dev_), nullptr);
    EXPECT_TRUE(dongle_->received_frames().empty());
}

// ---- Acknowledgement policies --------------------------------------------------

struct AckCase {
    const char* name;
    // The initialisers below give, in order, whether to withhold the acknowledgement, the delay in
    // milliseconds and the number of copies.
    sim::AckPolicy policy;
    size_t at_once;  // acknowledgements waiting right after the write
    size_t later;    // acknowledgements after the delay has passed
};

TEST_F(SimTest, AckPolicyWithholdsDelaysAndDuplicates)
{
    const AckCase cases[] = {
        {"default", {}, 1, 0},
        {"withheld", {true, 0, 1}, 0, 0},
        {"three copies", {false, 0, 3}, 3, 0},
        {"delayed", {false, 400, 1}, 0, 1},
        {"delayed duplicates", {false, 400, 2}, 0, 2},
    };
    for (const AckCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        open_one();
        // The policy belongs to commands whose first payload byte is 0x2D; the 0x0D sent at the
        // end of each round must still get its single immediate answer.
        dongle_->set_ack_policy(0x2D, c.policy);
        send_command(dev_, {0x2D, 0x01});
        // For the delayed cases this read has to come within 400 ms of the write. It also empties
        // the queue, so the count after the wait covers late arrivals only.
        EXPECT_EQ(count_type(frames_in(read_stream(dev_)), FRAME_ACK), c.at_once);
        // Nobody reads meanwhile: delayed acknowledgements still arrive.
        EXPECT_TRUE(wait_until([&] { return dongle_->acks_pending() == 0; }, 5000));
        EXPECT_EQ(count_type(frames_in(read_stream(dev_)), FRAME_ACK), c.later);
        // Other commands keep the default policy.
        send_command(dev_, {0x0D});
        EXPECT_EQ(count_type(frames_in(read_stream(dev_)), FRAME_ACK), 1u);
        hid_close(dev_);
        dev_ = nullptr;
    }
}

TEST_F(SimTest, DelayedAckArrivesOnTime)
{
    open_one();
    constexpr uint32_t delay = 1500;
    dongle_->set_ack_policy(0x2D, {false, delay, 1});
    send_command(dev_, {0x2D});
    EXPECT_EQ(dongle_->input_reports_waiting(), 0u);
    ASSERT_TRUE(wait_until([&] { return dongle_->input_reports_waiting() > 0; }, 5000));
    const uint64_t arrived = sim::now_ms();
    const uint64_t sent = dongle_->received_frames().at(0).time_ms;
    // The arrival time is taken when the poll notices the report, so it runs a little behind the
    // real arrival. With a delay of 1500 ms the accepted span is from 1495 ms up to, but not
    // including, 3000 ms.
    EXPECT_GE(arrived - sent, delay - 5);
    EXPECT_LT(arrived - sent, delay + 1500);
    RecordProperty("ack_lateness_ms", static_cast<int>(arrived - sent - delay));
}

// ---- Bring-up and information frames --------------------------------------------

struct BringUpCase {
    const char* name;
    std::vector<uint8_t> commands;
    // Withholds the acknowledgement of 0x0D; a start that was not acknowledged does not count, and
    // the 0x2B after it enables nothing.
    bool withhold_start;
    bool info_frames;
    bool enabled;
};

TEST_F(SimTest, InfoFramesFollowBringUp)
{
    // A dongle becomes enabled only by 0x2B after an acknowledged 0x0D. An early 0x2B is not
    // remembered, and a second one brings no second set of information frames.
    const BringUpCase cases[] = {
        {"start then enable", {0x0D, 0x2B}, false, true, true},
        {"info frames off", {0x0D, 0x2B}, false, false, true},
        {"enable before start", {0x2B, 0x0D}, false, true, false},
        {"start not acknowledged", {0x0D, 0x2B}, true, true, false},
        {"enable twice", {0x0D, 0x2B, 0x2B}, false, true, true},
    };
    for (const BringUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        open_one();
        // Set before the commands go out, because the information frames are already in the queue
        // when the last command has been written.
        dongle_->set_firmware_texts("9.87", "MOD4567");
        dongle_->set_info_frames(c.info_frames);
        if (c.withhold_start)
            dongle_->set_ack_policy(0x0D, {true, 0, 1});
        for (uint8_t command : c.commands)
            send_command(dev_, {command});
        EXPECT_EQ(dongle_->enabled(), c.enabled);

        const auto frames = frames_in(read_stream(dev_));
        const size_t expected_info = c.enabled && c.info_frames ? 1 : 0;
        ASSERT_EQ(count_type(frames, FRAME_DEVICE_INFO), expected_info);
        ASSERT_EQ(count_type(frames, FRAME_MODULE_INFO), expected_info);
        for (const Bytes& f : frames) {
            if (f[0] == FRAME_DEVICE_INFO) {
                ASSERT_EQ(f.size(), 53u);
                // Five NUL-ended texts; the fifth is the firmware text.
                std::vector<std::string> texts(1);
                // Byte 0 is the frame type. Each NUL opens the next text, so the fifth NUL makes
                // the list six long and ends the loop before any filler behind the texts is read.
                for (size_t i = 1; i < f.size() && texts.size() <= 5; ++i) {
                    if (f[i] == 0)
                        texts.emplace_back();
                    else
                        texts.back().push_back(static_cast<char>(f[i]));
                }
                ASSERT_GE(texts.size(), 5u);
                EXPECT_EQ(texts[4], "9.87");
            } else if (f[0] == FRAME_MODULE_INFO) {
                ASSERT_EQ(f.size(), 24u);
                // The module text starts at offset 9 of the payload, type byte included; the seven
                // bytes 9 to 15 hold MOD4567.
                EXPECT_EQ(std::string(f.begin() + 9, f.begin() + 16), "MOD4567");
            }
        }
        hid_close(dev_);
        dev_ = nullptr;
    }
}

TEST_F(SimTest, ReopeningStartsANewBringUp)
{
    open_one();
    bring_up();
    EXPECT_TRUE(dongle_->enabled());
    hid_close(dev_);
    EXPECT_FALSE(dongle_->enabled());
    // The result replaces the closed handle at once, so TearDown sees either a live handle or
    // null.
    dev_ = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr);
    ASSERT_NE(dev_, nullptr);
    hid_set_nonblocking(dev_, 1);
    EXPECT_FALSE(dongle_->enabled());
    // Acknowledgements and information frames left unread by the first handle are not passed on to
    // the second.
    EXPECT_EQ(read_stream(dev_).size(), 0u);
    // Sent without a new 0x0D: the one from the previous handle no longer counts, so the dongle
    // stays disabled.
    send_command(dev_, {0x2B});
    EXPECT_FALSE(dongle_->enabled());
}

// ---- Beacons -------------------------------------------------------------------

// The example beacon, quiet for a minute unless a test gives it a schedule.
sim::BeaconSpec example_beacon(uint8_t kind)
{
    return link_test::example_beacon(kind, 60000, 60000);
}

TEST_F(SimTest, BeaconReportsHaveTheDocumentedLayout)
{
    struct LayoutCase {
        uint8_t kind;
        Bytes report;
    };
    // The serial number 1234 is 0x04D2, lowest byte first: D2 04 00 00. Kind 4 carries a two-byte
    // interval, 3C 00 for 60, where kind 3 has the single battery byte, so its name starts one
    // byte later.
    const LayoutCase cases[] = {
        {3, {0x00, 0x03, 0xD2, 0x04, 0x00, 0x00, 0xFB, 0x21, 0x42, 0x45, 0x41, 0x43, 0x4F, 0x4E,
             0x30, 0x31, 0x00, 0xC5, 0x00}},
        {4, {0x00, 0x04, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x42, 0x45, 0x41, 0x43, 0x4F,
             0x4E, 0x30, 0x31, 0x00, 0xC5}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        sim::reset();
        open_one();
        dongle_->add_beacon(example_beacon(c.kind));
        bring_up();
        read_stream(dev_);
        // Asks for a report outside the schedule. The beacon's own first report is a minute away,
        // so exactly one frame can be expected.
        dongle_->send_report_now(1234);
        const auto frames = frames_in(read_stream(dev_));
        ASSERT_EQ(frames.size(), 1u);
        Bytes expected{FRAME_BEACON_REPORT};
        expected.insert(expected.end(), c.report.begin(), c.report.end());
        EXPECT_EQ(frames[0], expected);
        hid_close(dev_);
        dev_ = nullptr;
    }
}

TEST_F(SimTest, BeaconsReportOnTheirOwnScheduleOnlyOnceEnabled)
{
    open_one();
    sim::BeaconSpec talking = example_beacon(4);
    talking.period_ms = 100;
    talking.first_report_ms = 0;
    sim::BeaconSpec silent = example_beacon(4);
    silent.serial = 99;
    silent.period_ms = 100;
    silent.first_report_ms = 0;
    // Both beacons have the same timing, so only this flag can account for serial number 99 not
    // being heard.
    silent.silent = true;
    dongle_->add_beacon(talking);
    dongle_->add_beacon(silent);

    // Time passes to show that nothing happens before the bring-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_stream(dev_).size(), 0u) << "reports before the bring-up";

    bring_up();
    read_stream(dev_);
    // The beacons' own schedule is what is counted: one second of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto frames = frames_in(read_stream(dev_));
    // About ten; the bounds only guard against none or a flood.
    EXPECT_GE(frames.size(), 3u);
    EXPECT_LE(frames.size(), 15u);
    for (const Bytes& f : frames) {
        ASSERT_EQ(f.size(), 20u);
        EXPECT_EQ(f[0], FRAME_BEACON_REPORT);
        // The payload is the type byte, two report bytes, then the serial number from index 3.
        // 0xD2 is the low byte of 1234; serial number 99 would show 0x63.
        EXPECT_EQ(f[3], 0xD2) << "only the talking beacon";
    }

    dongle_->set_beacon_silent(1234, true);
    // A report already on its way may still come; then time passes to show
    // that no further one does (more than four of its periods).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    read_stream(dev_);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(read_stream(dev_).size(), 0u);
}

TEST_F(SimTest, ConfigureCommandChangesTheBeacon)
{
    open_one();
    sim::BeaconSpec b = example_beacon(4);
    b.serial = 258;
    dongle_->add_beacon(b);
    bring_up();
    read_stream(dev_);

    // Serial number 258, name KITCHEN1, interval 10 s, TX level -10.
    const Bytes configure{0x2D, 0x4B, 0x49, 0x54, 0x43, 0x48, 0x45, 0x4E, 0x31,
                          0x00, 0x0A, 0x00, 0x00, 0x01, 0x02, 0xF6};
    // The command carries its numbers highest byte first: 00 0A is the interval 10 and 00 00 01 02
    // the serial number 258. The report checked further down has them lowest byte first, as 0A 00
    // and 02 01 00 00. 0xF6 is -10 as a signed byte.
    send_command(dev_, configure);
    EXPECT_EQ(count_type(frames_in(read_stream(dev_)), FRAME_ACK), 1u);

    sim::BeaconSpec now;
    ASSERT_TRUE(dongle_->beacon(258, &now));
    EXPECT_EQ(now.name, sim::beacon_name("KITCHEN1"));
    EXPECT_EQ(now.interval_s, 10);
    EXPECT_EQ(now.tx_level, -10);

    dongle_->send_report_now(258);
    const auto frames = frames_in(read_stream(dev_));
    ASSERT_EQ(frames.size(), 1u);
    const Bytes expected{0x86, 0x00, 0x04, 0x02, 0x01, 0x00, 0x00, 0xF6, 0x0A, 0x00, 0x4B,
                         0x49, 0x54, 0x43, 0x48, 0x45, 0x4E, 0x31, 0x00, 0xC5};
    EXPECT_EQ(frames[0], expected);

    // Another serial number: acknowledged, nothing changes.
    Bytes other = configure;
    // Index 14 is the lowest byte of the serial number, which turns 258 into 259, a beacon that
    // was never added.
    other[14] = 0x03;
    send_command(dev_, other);
    EXPECT_EQ(count_type(frames_in(read_stream(dev_)), FRAME_ACK), 1u);
    ASSERT_TRUE(dongle_->beacon(258, &now));
    EXPECT_EQ(now.interval_s, 10);
}

// ---- Input queue, loss of the device ---------------------------------------------

TEST_F(SimTest, FullInputQueueDropsNewerReportsAndCountsThem)
{
    open_one();
    constexpr size_t extra = 6;
    Bytes stream;
    // Each report is filled with its own number so that the reading side can tell which ones
    // survived. The number is cut to one byte, so the comparison below needs a queue of at most
    // 256 reports.
    for (size_t r = 0; r < sim::SIM_INPUT_QUEUE_REPORTS + extra; ++r)
        stream.insert(stream.end(), 64, static_cast<uint8_t>(r));
    dongle_->inject_bytes(stream);
    EXPECT_EQ(dongle_->input_reports_waiting(), sim::SIM_INPUT_QUEUE_REPORTS);
    // The six reports beyond the capacity are the ones injected last.
    EXPECT_EQ(dongle_->dropped_reports(), extra);

    const Bytes read = read_stream(dev_);
    ASSERT_EQ(read.size(), sim::SIM_INPUT_QUEUE_REPORTS * 64);
    for (size_t r = 0; r < sim::SIM_INPUT_QUEUE_REPORTS; ++r)
        EXPECT_EQ(read[r * 64], r) << "the oldest reports are kept, in order";
}

TEST_F(SimTest, InjectedFrameRunsAcrossReportsZeroPadded)
{
    open_one();
    Bytes payload(100, 0x42);
    payload[0] = 0x55;
    dongle_->inject_frame(payload);
    const Bytes read = read_stream(dev_);
    // 100 payload bytes and 4 bytes of framing make 104, which takes two reports of 64; bytes 104
    // to 127 are padding.
    ASSERT_EQ(read.size(), 128u);
    for (size_t i = 104; i < 128; ++i)
        EXPECT_EQ(read[i], 0) << i;
    const auto frames = frames_in(read);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], payload);
}

TEST_F(SimTest, UnplugFailsReadsAndWritesUntilAReopen)
{
    open_one();
    EXPECT_EQ(hid_error(dev_), nullptr);
    uint8_t buffer[65] = {};
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), 0);
    // A read that finds nothing is not an error, so the handle's error text stays null.
    EXPECT_EQ(hid_error(dev_), nullptr);

    dongle_->unplug();
    EXPECT_FALSE(dongle_->plugged());
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), -1);
    EXPECT_NE(hid_error(dev_), nullptr);
    uint8_t report[65] = {0, 0xBE, 0x01, 0x0D, 0x00, 0x0D};
    EXPECT_EQ(hid_write(dev_, report, sizeof report), -1);
    EXPECT_EQ(hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID), nullptr);
    EXPECT_EQ(hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr), nullptr);

    dongle_->replug();
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    EXPECT_NE(list, nullptr);
    hid_free_enumeration(list);
    // Plugging the dongle back in does not revive a handle that was open when it went away; only a
    // new hid_open gives a working one.
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), -1) << "the old handle stays dead";

    hid_device* fresh = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr);
    ASSERT_NE(fresh, nullptr);
    hid_set_nonblocking(fresh, 1);
    EXPECT_EQ(hid_write(fresh, report, sizeof report), 65);
    // This is the acknowledgement of the 0x0D frame written just before.
    EXPECT_EQ(hid_read(fresh, buffer, sizeof buffer), 64);
    EXPECT_EQ(hid_error(fresh), nullptr);
    EXPECT_EQ(dongle_->open_count(), 2);
    EXPECT_EQ(hid_write(dev_, report, sizeof report), -1);

    // Closing the dead handle leaves the new one alone.
    hid_close(dev_);
    // The fixture takes over the new handle so that TearDown closes it. Closing the dead one must
    // not mark the dongle as closed, which the next check confirms.
    dev_ = fresh;
    EXPECT_TRUE(dongle_->open());
    EXPECT_EQ(hid_write(dev_, report, sizeof report), 65);
}

TEST_F(SimTest, StalledWriteFailsWhenUnpluggedMeanwhile)
{
    open_one();
    dongle_->set_write_stall_ms(300);
    uint8_t report[65] = {0, 0xBE, 0x01, 0x0D, 0x00, 0x0D};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hid_write(dev_, report, sizeof report), 65);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(dongle_->writes_stalled(), 0) << "counted only while held up";

    // Long enough that the wait below cannot miss it, even on a busy machine.
    dongle_->set_write_stall_ms(1000);
    // The write has to run on a thread of its own, since this one must pull the dongle while
    // hid_write is held up. The local report outlives the task because get() waits for it.
    auto pending = std::async(std::launch::async,
                              [this, &report] { return hid_write(dev_, report, sizeof report); });
    // Pulled while the write is held up, not before it began.
    ASSERT_TRUE(link_test::wait_until([this] { return dongle_->writes_stalled() == 1; }, 2000));
    dongle_->unplug();
    EXPECT_EQ(pending.get(), -1);
    EXPECT_EQ(dongle_->writes_stalled(), 0);
    // Only the first write was logged; the one cut off by the unplug leaves no frame.
    EXPECT_EQ(dongle_->received_frames().size(), 1u);
}

// ---- Faults of a handle ---------------------------------------------------

TEST_F(SimTest, ShortWriteTakesPartOfTheReportAndSaysSo)
{
    open_one();
    // The limit counts the report id: 10 bytes are the id and the first 9 of the 15 stream bytes,
    // so the frame stays incomplete.
    dongle_->set_write_limit(10);
    const Bytes frame = frame_of({0x2D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // 15 stream bytes
    uint8_t report[65] = {};
    std::copy(frame.begin(), frame.end(), report + 1);
    EXPECT_EQ(hid_write(dev_, report, sizeof report), 10);
    ASSERT_EQ(dongle_->received_reports().size(), 1u);
    EXPECT_EQ(dongle_->received_reports()[0], Bytes(report, report + 10));
    EXPECT_TRUE(dongle_->received_frames().empty()) << "the cut frame never arrives";
    EXPECT_EQ(hid_error(dev_), nullptr) << "the device itself reports nothing wrong";

    // A limit of 0 means no limit, and the next write takes all 65 bytes.
    dongle_->set_write_limit(0);
    EXPECT_EQ(hid_write(dev_, report, sizeof report), 65);
    EXPECT_EQ(dongle_->received_reports().back().size(), 65u);
}

TEST_F(SimTest, FirstReadOfEachHandleFails)
{
    open_one();
    // Takes effect on the handle that is already open, because it has not been read from yet.
    dongle_->fail_first_reads(true);
    uint8_t buffer[65];
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), -1) << "the handle's first read";
    EXPECT_NE(hid_error(dev_), nullptr);
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), 0) << "later reads work";
    send_command(dev_, {0x0D});
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), 64) << "and see the acknowledgement";

    // Opened while dev_ is still open: the failure is tracked per handle, so this one fails its
    // own first read although the other has had its failure.
    hid_device* again = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hid_read_timeout(again, buffer, sizeof buffer, 0), -1) << "each new handle's first read";
    EXPECT_EQ(hid_read_timeout(again, buffer, sizeof buffer, 0), 0);
    hid_close(again);
}

TEST_F(SimTest, HeldReadReturnsOnlyWhenReleased)
{
    open_one();
    bring_up();
    read_stream(dev_);
    dongle_->hold_reads(true);
    auto held = std::async(std::launch::async, [this] {
        uint8_t buffer[65];
        return hid_read_timeout(dev_, buffer, sizeof buffer, 10);
    });
    // The hold has to have caught the read before input and the unplug are tried; otherwise the
    // read could have ended in the ordinary way.
    ASSERT_TRUE(wait_until([this] { return dongle_->reads_held() == 1; }, 2000));
    // Neither its time limit, nor input, nor an unplug ends it.
    dongle_->inject_frame({FRAME_ACK});
    dongle_->unplug();
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    // A handle opened later reads as usual.
    dongle_->replug();
    hid_device* fresh = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, nullptr);
    ASSERT_NE(fresh, nullptr);
    uint8_t buffer[65];
    // The hold is still on, yet this handle's read returns after its 10 ms; only the earlier read
    // remains counted as held.
    EXPECT_EQ(hid_read_timeout(fresh, buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(dongle_->reads_held(), 1);

    // The release must come before held goes out of scope, since a future from std::async waits
    // for its task in its destructor.
    dongle_->hold_reads(false);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(held.get(), -1) << "released on a handle whose dongle went away";
    EXPECT_EQ(dongle_->reads_held(), 0);
    hid_close(fresh);
}

TEST_F(SimTest, ResetLeavesOpenHandlesHarmless)
{
    open_one();
    bring_up();
    // Resets with a handle still open. Reads on it must then fail, and hid_close must still accept
    // it, followed by one more reset.
    sim::reset();
    uint8_t buffer[65];
    EXPECT_EQ(hid_read(dev_, buffer, sizeof buffer), -1);
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    hid_close(dev_);
    dev_ = nullptr;
    sim::reset();
}

TEST_F(SimTest, BlockingReadWaitsForAReport)
{
    open_one();
    dongle_->set_ack_policy(0x0D, {false, 200, 1});
    hid_set_nonblocking(dev_, 0);
    send_command(dev_, {0x0D});
    uint8_t buffer[65];
    // The acknowledgement is due after 200 ms, so a 10 ms wait ends empty and the 3000 ms wait
    // below gets it.
    EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(hid_read_timeout(dev_, buffer, sizeof buffer, 3000), 64);
    // Index 2 is the frame's only payload byte, after the start and length bytes.
    EXPECT_EQ(buffer[2], 0xFF);
}

TEST_F(SimTest, DemoSceneShowsEveryKindOfBeaconWithinSeconds)
{
    sim::start_demo_scene();
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    // Copied into a std::wstring because the list is freed before the serial number is used to
    // open the dongle.
    const std::wstring serial = list->serial_number;
    hid_free_enumeration(list);
    dev_ = hid_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, serial.c_str());
    ASSERT_NE(dev_, nullptr);
    hid_set_nonblocking(dev_, 1);
    bring_up();

    // Every beacon but the late one reports within about 3 s of bring-up.
    std::map<uint32_t, Bytes> last_report;
    std::vector<Bytes> frames;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < end) {
        for (const Bytes& f : frames_in(read_stream(dev_))) {
            frames.push_back(f);
            if (f[0] == FRAME_BEACON_REPORT) {
                ASSERT_EQ(f.size(), 20u);
                // The serial number is stored lowest byte first. The top byte is cast before the
                // shift because a value from 0x80 up, shifted by 24 as an int, would run into the
                // sign bit.
                const uint32_t s = f[3] | (f[4] << 8) | (f[5] << 16) | (static_cast<uint32_t>(f[6]) << 24);
                // The type byte is dropped, so the offsets used below count from the start of the
                // report. A later report from the same beacon replaces the earlier one.
                last_report[s] = Bytes(f.begin() + 1, f.end());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // paces the polling reads over the span
    }
    sim::stop_demo_scene();

    EXPECT_EQ(count_type(frames, FRAME_DEVICE_INFO), 1u);
    EXPECT_EQ(count_type(frames, FRAME_MODULE_INFO), 1u);
    EXPECT_EQ(last_report.size(), 10u);
    EXPECT_EQ(last_report.count(sim::DEMO_LATE_SERIAL), 0u);
    size_t battery = 0;
    for (const auto& [s, r] : last_report) {
        // Byte 1 of a report is its kind: 3 reports a battery level, 4 an interval.
        battery += r[1] == 3;
        if (r[1] == 4) {
            const uint16_t interval = static_cast<uint16_t>(r[7] | (r[8] << 8));
            EXPECT_GE(interval, 4) << s;
            EXPECT_LE(interval, 20) << s;
        }
    }
    EXPECT_GE(battery, 3u);
    EXPECT_LE(battery, 5u);

    // Checked before the lookup because operator[] adds an empty entry for a missing serial
    // number, and the offsets below would then run past its end.
    ASSERT_EQ(last_report.count(sim::DEMO_LATIN1_SERIAL), 1u);
    const Bytes& latin1 = last_report[sim::DEMO_LATIN1_SERIAL];
    // 0xFC is the letter ü in ISO 8859-1, a single byte there; the rest of the eight-byte name is
    // zero.
    EXPECT_EQ(Bytes(latin1.begin() + 9, latin1.begin() + 17), (Bytes{'K', 0xFC, 'c', 'h', 'e', 0, 0, 0}));
    ASSERT_EQ(last_report.count(sim::DEMO_UNNAMED_SERIAL), 1u);
    const Bytes& unnamed = last_report[sim::DEMO_UNNAMED_SERIAL];
    // A beacon without a name reports eight bytes of 0xFF, not zeros.
    EXPECT_EQ(Bytes(unnamed.begin() + 9, unnamed.begin() + 17), Bytes(8, 0xFF));
    ASSERT_EQ(last_report.count(sim::DEMO_EMPTY_BATTERY_SERIAL), 1u);
    EXPECT_EQ(last_report[sim::DEMO_EMPTY_BATTERY_SERIAL][1], 3);
    // Byte 7 is the battery level in a report of kind 3.
    EXPECT_EQ(last_report[sim::DEMO_EMPTY_BATTERY_SERIAL][7], 0);
}

}  // namespace
