// The frame receiver and dispatcher, fed byte by byte from the test thread
// (standing in for the reader thread).
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>

#include "link/link.h"
#include "link/link_state.h"
#include "transport/io_threads.h"
#include "link_test_support.h"

namespace {

using link_test::Bytes;
using link_test::concat;
using link_test::frame_of;

// The two example reports: battery and interval, serial 1234, BEACON01.
const Bytes battery_report{0x00, 0x03, 0xD2, 0x04, 0x00, 0x00, 0xFB, 0x21, 0x42, 0x45,
                           0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5, 0x00};
// Both reports are 19 bytes and hold the serial little-endian at offset 2: D2 04 00 00 is 0x04D2 =
// 1234. The name starts at offset 8 in the battery report but at offset 9 here.
const Bytes interval_report{0x00, 0x04, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x42,
                            0x45, 0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5};

// Puts the type byte in front of the report. The receiver strips it again, so the sink is expected
// to get the 19 report bytes alone.
Bytes beacon_payload(const Bytes& report)
{
    return concat({{FRAME_BEACON_REPORT}, report});
}

// Type 0 and the given text bytes, zero-filled to the 52 text bytes.
Bytes device_info(const std::string& texts, size_t text_bytes = DEVICE_INFO_TEXT_BYTES)
{
    // Text beyond text_bytes is cut and a shorter one leaves zeros behind it. Passing a smaller
    // text_bytes builds a payload that is too short to be accepted.
    Bytes p(1 + text_bytes, 0x00);
    p[0] = FRAME_DEVICE_INFO;
    for (size_t i = 0; i < texts.size() && i < text_bytes; ++i)
        p[1 + i] = static_cast<uint8_t>(texts[i]);
    return p;
}

// Four texts and then `fifth` as the fifth.
Bytes device_info_with(const std::string& fifth)
{
    // The explicit length of 8 is needed because a string built from a plain literal would end at
    // the first NUL. The four NULs close four texts, so `fifth` begins at text byte 8.
    return device_info(std::string("A\0B\0C\0D\0", 8) + fifth);
}

// Type 135 and 23 bytes with `text` at payload bytes 9..15.
Bytes module_info(const std::string& text, size_t payload_size = 24)
{
    // Bytes 1 to 8 are filled with 0x41 to 0x48 rather than zeros, so a text read from the wrong
    // offset would show up. A payload of 16 bytes ends exactly after a seven-character text; one
    // of 15 loses its last character.
    Bytes p(payload_size, 0x00);
    p[0] = FRAME_MODULE_INFO;
    for (size_t i = 1; i < 9 && i < payload_size; ++i)
        p[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 0; i < text.size() && 9 + i < payload_size; ++i)
        p[9 + i] = static_cast<uint8_t>(text[i]);
    return p;
}

// Works on a copy and flips the lowest bit of the low checksum byte, so the length and payload
// stay intact and the checksum is the one thing wrong. A checksum of 00 FF becomes 00 FE.
Bytes with_bad_checksum(Bytes frame)
{
    frame.back() ^= 0x01;
    return frame;
}

// Runs the receiver on the calling thread, so the tests can look at the sink and the firmware
// texts as soon as this returns.
void feed(const Bytes& bytes)
{
    for (uint8_t b : bytes)
        link_receive_byte(b);
}

// One stream with its expected outcome. The two texts default to the values the test loads before
// each case, so a case that leaves them out also checks that its input did not change them.
struct ReceiverCase {
    const char* name;
    std::vector<Bytes> feeds;   // fed one after the other, as separate reads
    bool acknowledges;          // a waiting command returns 0
    std::vector<Bytes> reports; // reaching the sink, in order
    std::string device_text = "base";
    std::string module_text = "basemod";
};

std::vector<ReceiverCase> receiver_cases()
{
    // A payload of 20 bytes in a frame of 24. The split cases cut it inside the payload and just
    // before the last checksum byte, to show that the receiver keeps its place between reads.
    const Bytes report_frame = frame_of(beacon_payload(battery_report));
    // A one-byte payload whose sum is its own value, 0x00FF. The receiver masks the checksum it
    // gets as well, which is why 80 FF in place of 00 FF is still accepted in one of the cases.
    const Bytes ack{0xBE, 0x01, 0xFF, 0x00, 0xFF};
    // Fifteen characters is the longest device text kept. With "PQRS" added, the same fifteen must
    // come back.
    const std::string fifteen = "ABCDEFGHIJKLMNO";
    // Two pairs of cases belong together. A report frame wrapped in a valid frame is plain data,
    // and the outer type BE is unknown, so nothing is reported; with a bad outer checksum the held
    // bytes are searched again and the inner report is found. Likewise a report of 18 bytes is
    // dropped, while one of 22 bytes is cut to 19. In the false-start case, the trailing zeros
    // supply the 255 payload bytes that BE FF promised, so that its checksum can fail and release
    // the frames behind it.
    return {
        {"hunting skips bytes before the start", {concat({Bytes(40, 0), {0x11, 0x7F}, report_frame})},
         false, {battery_report}},
        {"frame split across two feeds",
         {Bytes(report_frame.begin(), report_frame.begin() + 7), Bytes(report_frame.begin() + 7, report_frame.end())},
         false, {battery_report}},
        {"split before the last checksum byte",
         {Bytes(report_frame.begin(), report_frame.end() - 1), Bytes(report_frame.end() - 1, report_frame.end())},
         false, {battery_report}},
        {"bad checksum dropped, next frame taken",
         {concat({with_bad_checksum(frame_of(beacon_payload(interval_report))), report_frame})}, false,
         {battery_report}},
        {"a frame inside a dropped frame is found by hunting again",
         {with_bad_checksum(frame_of(report_frame))}, false, {battery_report}},
        {"a false start swallows no frame behind it",
         {concat({{0xBE, 0xFF, 0x01, 0x02}, report_frame, ack, frame_of(beacon_payload(interval_report)),
                  Bytes(LINK_MAX_FRAME, 0x00)})},
         true, {battery_report, interval_report}},
        {"a frame inside a valid frame is data", {frame_of(report_frame)}, false, {}},
        {"two reports back to back",
         {concat({report_frame, frame_of(beacon_payload(interval_report))})}, false,
         {battery_report, interval_report}},
        {"beacon report with a start byte in it",
         {frame_of(beacon_payload(Bytes(19, 0xBE)))}, false, {Bytes(19, 0xBE)}},
        {"acknowledgement", {ack}, true, {}},
        {"checksum top bit ignored", {Bytes{0xBE, 0x01, 0xFF, 0x80, 0xFF}}, true, {}},
        {"empty frame, then an acknowledgement", {concat({{0xBE, 0x00}, ack})}, true, {}},
        {"empty frame, then a report", {concat({{0xBE, 0x00}, report_frame})}, false, {battery_report}},
        {"bad acknowledgement, then a good one", {Bytes{0xBE, 0x01, 0xFF, 0x00, 0xFE}, ack}, true, {}},
        {"report after acknowledgement in one read", {concat({ack, report_frame})}, true, {battery_report}},
        {"command echo ignored", {Bytes{0xBE, 0x01, 0x0D, 0x00, 0x0D}}, false, {}},
        {"unknown type ignored", {frame_of(concat({{76}, battery_report}))}, false, {}},
        {"report one byte short dropped",
         {frame_of(beacon_payload(Bytes(battery_report.begin(), battery_report.end() - 1)))}, false, {}},
        {"longer report cut to 19 bytes", {frame_of(concat({beacon_payload(battery_report), {1, 2, 3}}))},
         false, {battery_report}},
        {"device text of four characters",
         {frame_of(device_info(std::string("\x41\0\x42\0\x43\0\x44\0\x31\x2E\x32\x37\0", 13)))}, false, {},
         "1.27"},
        {"empty fifth device text", {frame_of(device_info(std::string("A\0B\0C\0D\0\0E", 10)))}, false, {}, ""},
        {"device text of fifteen characters", {frame_of(device_info_with(fifteen))}, false, {}, fifteen},
        {"longer device text cut to fifteen", {frame_of(device_info_with(fifteen + "PQRS"))}, false, {},
         fifteen},
        {"fewer than four NULs: empty text", {frame_of(device_info(std::string(52, 'x')))}, false, {}, ""},
        {"device info one byte short dropped",
         {frame_of(device_info(std::string("A\0B\0C\0D\0" "9.9", 11), DEVICE_INFO_TEXT_BYTES - 1))}, false,
         {}},
        {"module text", {frame_of(module_info("12A3456"))}, false, {}, "base", "12A3456"},
        {"short module text", {frame_of(module_info("V2"))}, false, {}, "base", "V2"},
        {"module info of sixteen bytes", {frame_of(module_info("7654321", 16))}, false, {}, "base",
         "7654321"},
        {"module info one byte short dropped", {frame_of(module_info("7654321", 15))}, false, {}},
    };
}

// Takes the frame waiting in the write slot, as the writer would (no writer
// runs here); true when there was one.
bool take_written_frame()
{
    // The frame's content is thrown away, since the caller needs to know just that the command has
    // handed one over. wait_until calls this repeatedly, so the lock is held for one look at a
    // time.
    std::lock_guard<platform::Lock> guard(device_io_mutex());
    uint8_t frame[WRITE_SLOT_SIZE];
    return write_slot_take_locked(frame) > 0;
}

// The link keeps its sink, its firmware texts and any partly received frame outside the fixture,
// so they outlast a test. For that reason the tests call link_receiver_reset before they feed
// anything.
class LinkReceiver : public ::testing::Test {
protected:
    // Commands count as answerable, as on a connection whose threads run.
    void SetUp() override
    {
        // The link gets the address of a member of this fixture, so TearDown has to take it back
        // before the fixture is destroyed.
        link_set_report_sink(&sink_);
        link_set_io_up(true);
    }
    void TearDown() override
    {
        link_set_io_up(false);
        link_set_report_sink(nullptr);
    }

    // Collects reports over all cases of a test. Tests that loop note the count beforehand and
    // compare just what came after it.
    link_test::RecordingSink sink_;
};

TEST_F(LinkReceiver, ReassemblesAndDispatchesFrames)
{
    for (const ReceiverCase& c : receiver_cases()) {
        SCOPED_TRACE(c.name);
        // Known texts first, so that a dropped frame shows as no change.
        link_receiver_reset();
        feed(frame_of(device_info_with("base")));
        feed(frame_of(module_info("basemod")));
        // Stops the test here if the starting texts did not arrive, because the checks for "no
        // change" below would otherwise prove nothing.
        ASSERT_EQ(link_device_firmware_text(), "base");
        ASSERT_EQ(link_module_firmware_text(), "basemod");
        // Taken after the two info frames and before the case's own bytes, so the slice further
        // down holds this case's reports alone.
        const size_t reports_before = sink_.count();

        std::future<int> command;
        if (c.acknowledges) {
            take_written_frame();  // none of an earlier command's left over
            // link_send_command blocks until it is answered, so it needs a thread of its own while
            // this one plays both the writer and the reader.
            command = std::async(std::launch::async, [] {
                const uint8_t payload[1] = {CMD_CONFIGURE_BEACON};
                return link_send_command(payload, sizeof payload);
            });
            // It listens for its acknowledgement from the moment it hands its
            // frame to the writer; take the frame as the writer would.
            ASSERT_TRUE(link_test::wait_until(take_written_frame, 3000));
        }
        // Starts the case with no frame open, whatever the steps before it left. The waiting
        // command must survive this reset, since its acknowledgement is fed afterwards.
        link_receiver_reset();
        for (const Bytes& bytes : c.feeds)
            feed(bytes);
        if (c.acknowledges) {
            // Three seconds is less than the roughly six that a command with no answer takes, so a
            // missed acknowledgement shows here as not ready.
            EXPECT_EQ(command.wait_for(std::chrono::seconds(3)), std::future_status::ready);
            EXPECT_EQ(command.get(), 0);
        }

        const auto all = sink_.reports();
        const std::vector<Bytes> reports(all.begin() + static_cast<long>(reports_before), all.end());
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(link_device_firmware_text(), c.device_text);
        EXPECT_EQ(link_module_firmware_text(), c.module_text);
    }
}

// A start byte in noise, with a length byte that promises more than comes:
// once the line has been quiet (the reader calls link_receiver_line_quiet),
// the false start is dropped and what it held is searched again.
struct QuietCase {
    const char* name;
    Bytes before;                // then the line goes quiet
    // Empty where `before` already holds the whole frame, so that the quiet alone has to bring it
    // out.
    Bytes after;
    bool acknowledges;
    std::vector<Bytes> reports;
};

std::vector<QuietCase> quiet_cases()
{
    const Bytes ack{0xBE, 0x01, 0xFF, 0x00, 0xFF};
    const Bytes report_frame = frame_of(beacon_payload(battery_report));
    // The length byte FF promises 255 payload bytes but ten follow. Without the quiet, an
    // acknowledgement fed next would be swallowed as payload.
    const Bytes false_start{0xBE, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    // The nested case needs several rounds within one quiet: BE FF is dropped, the search finds BE
    // 40, which promises 64 bytes, drops that too, and ends with a lone BE. In the checksum case,
    // BE 01 FF 00 lacks its last byte; if it stayed open, the BE that starts the report would be
    // taken as that byte and the report lost.
    return {
        {"an acknowledgement after the false start", false_start, ack, true, {}},
        {"a report after the false start", false_start, report_frame, false, {battery_report}},
        {"a frame the false start swallowed is found", concat({{0xBE, 0xFF, 0x01}, report_frame}), {}, false,
         {battery_report}},
        {"an acknowledgement the false start swallowed is found", concat({false_start, ack}), {}, true, {}},
        {"a false start inside the false start is dropped too",
         Bytes{0xBE, 0xFF, 0x01, 0xBE, 0x40, 0x02, 0xBE}, ack, true, {}},
        {"a false start in the checksum", Bytes{0xBE, 0x01, 0xFF, 0x00}, report_frame, false, {battery_report}},
        {"a start byte alone", Bytes{0xBE}, report_frame, false, {battery_report}},
        {"nothing open: nothing to drop", report_frame, ack, true, {battery_report}},
    };
}

TEST_F(LinkReceiver, QuietLineEndsAFalseStart)
{
    for (const QuietCase& c : quiet_cases()) {
        SCOPED_TRACE(c.name);
        const size_t reports_before = sink_.count();
        std::future<int> command;
        if (c.acknowledges) {
            take_written_frame();  // none of an earlier command's left over
            command = std::async(std::launch::async, [] {
                const uint8_t payload[1] = {CMD_CONFIGURE_BEACON};
                return link_send_command(payload, sizeof payload);
            });
            // It listens from the moment its frame is handed to the writer.
            ASSERT_TRUE(link_test::wait_until(take_written_frame, 3000));
        }
        link_receiver_reset();
        EXPECT_EQ(link_receiver_quiet_limit_ms(), 0u) << "nothing held: the reader waits as long as it likes";
        feed(c.before);
        link_receiver_line_quiet();
        EXPECT_EQ(link_receiver_quiet_limit_ms(), 0u) << "nothing held after the quiet";
        feed(c.after);
        if (c.acknowledges) {
            EXPECT_EQ(command.wait_for(std::chrono::seconds(3)), std::future_status::ready);
            EXPECT_EQ(command.get(), 0);
        }
        const auto all = sink_.reports();
        EXPECT_EQ(std::vector<Bytes>(all.begin() + static_cast<long>(reports_before), all.end()), c.reports);
    }
}

TEST_F(LinkReceiver, QuietLimitOnlyWhileAFrameIsOpen)
{
    const Bytes frame = frame_of(beacon_payload(battery_report));
    link_receiver_reset();
    // Zeros are not start bytes, so the receiver stays hunting and sets no limit.
    feed(Bytes(10, 0x00));
    EXPECT_EQ(link_receiver_quiet_limit_ms(), 0u);
    // Runs from the lone start byte (cut = 1) to a frame that lacks just its last checksum byte.
    // The limit must hold at each point between.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        link_receiver_reset();
        feed(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
        EXPECT_EQ(link_receiver_quiet_limit_ms(), LINK_FRAME_GAP_MS);
        // The rest of the frame must still complete it: asking for the limit does not disturb the
        // open frame.
        feed(Bytes(frame.begin() + static_cast<long>(cut), frame.end()));
        EXPECT_EQ(link_receiver_quiet_limit_ms(), 0u);
    }
    // One report for each cut: a frame of 24 bytes has 23 cuts.
    EXPECT_EQ(sink_.count(), frame.size() - 1);
}

TEST_F(LinkReceiver, ResetDropsAHalfReceivedFrame)
{
    const Bytes frame = frame_of(beacon_payload(battery_report));
    link_receiver_reset();
    feed(Bytes(frame.begin(), frame.begin() + 10));
    link_receiver_reset();
    // After the reset these 14 bytes have no beginning, so they are passed over in the hunt for a
    // start byte. The whole frame fed next shows that the receiver still works.
    feed(Bytes(frame.begin() + 10, frame.end()));
    EXPECT_EQ(sink_.count(), 0u);
    feed(frame);
    EXPECT_EQ(sink_.count(), 1u);
}

TEST_F(LinkReceiver, NoSinkNoReport)
{
    // Undoes what SetUp set. The frame below is valid and gets as far as dispatch, which has to
    // cope with there being no sink.
    link_set_report_sink(nullptr);
    link_receiver_reset();
    feed(frame_of(beacon_payload(battery_report)));
    EXPECT_EQ(sink_.count(), 0u);
}

// Six seconds: three unanswered waits.
TEST_F(LinkReceiver, AcknowledgementBeforeTheCommandDoesNotSatisfyIt)
{
    link_receiver_reset();
    // Fed while no command waits. It must not be remembered, or the command below would return 0
    // at once.
    feed(Bytes{0xBE, 0x01, 0xFF, 0x00, 0xFF});
    const auto start = link_test::Clock::now();
    const uint8_t payload[1] = {CMD_CONFIGURE_BEACON};
    // The result 1 means that no acknowledgement came, in contrast to 0 for an answered command.
    EXPECT_EQ(link_send_command(payload, sizeof payload), 1);
    const double took = link_test::ms_since(start);
    // The bound is a little under 6000 ms to leave room for timer rounding.
    EXPECT_GE(took, 5900.0);
    RecordProperty("unanswered_command_ms", static_cast<int>(took));
}

}  // namespace

namespace {

// Valid report frames with random noise between them, the noise full of
// start bytes (false starts of every length). Every frame that no noise byte
// overlaps reaches the sink, in order; the noise may at most add frames of
// its own (which would need a valid checksum by chance).
TEST_F(LinkReceiver, EveryFrameBetweenNoiseIsDelivered)
{
    constexpr int FRAMES = 400;
    // Fixed seeds give the same noise on each run of a given standard library, and the trace names
    // the seed, so a failure can be repeated.
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> noise_length(0, 12);
        std::vector<Bytes> sent;
        Bytes stream;
        for (int i = 0; i < FRAMES; ++i) {
            // The report's bytes are random over the full range, so the real frames can hold start
            // bytes too.
            Bytes report(BEACON_REPORT_SIZE);
            for (uint8_t& b : report)
                b = static_cast<uint8_t>(byte(random));
            // Two bytes are needed because i goes up to 399: 399 = 0x018F is stored as 8F 01.
            // Without a number, two equal reports could hide a loss or a swap.
            report[1] = static_cast<uint8_t>(i);  // tells the frames apart
            report[2] = static_cast<uint8_t>(i >> 8);
            sent.push_back(report);
            const int noise = noise_length(random);
            // The first noise byte is a start byte each time, and later ones are with a chance of
            // at least 64 in 256. The byte after a start byte is read as its length, so a false
            // start can reach over several of the real frames that follow.
            for (int k = 0; k < noise; ++k)
                stream.push_back(k == 0 || byte(random) < 64 ? LINK_FRAME_START : static_cast<uint8_t>(byte(random)));
            const Bytes frame = frame_of(beacon_payload(report));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        // Enough idle fill after the last frame to end any false start.
        stream.insert(stream.end(), LINK_MAX_FRAME + 1, 0x00);

        const size_t before = sink_.count();
        link_receiver_reset();
        // The quiet call is not used here, so a false start can end in one way only: enough bytes
        // arrive and its checksum fails. The frames it covered must then be found in the held
        // bytes.
        feed(stream);
        const auto all = sink_.reports();
        const std::vector<Bytes> got(all.begin() + static_cast<long>(before), all.end());
        // Walks through the received reports and moves on in `sent` at each match, so extra
        // reports made by noise are skipped. If a frame is missing, matched stops there, and the
        // message below gives its index.
        size_t matched = 0;
        for (const Bytes& r : got)
            if (matched < sent.size() && r == sent[matched])
                ++matched;
        EXPECT_EQ(matched, sent.size()) << "frame " << matched << " of " << sent.size() << " lost or out of order";
        // What is left after the matches are frames that noise formed by chance; more than two in
        // a run would mean that the checksum lets too much through.
        EXPECT_LE(got.size() - matched, 2u) << "noise passed for frames";
    }
}

}  // namespace
