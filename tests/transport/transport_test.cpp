// The HID transport and command sending over the simulated dongle.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "core/protocol/frame.h"
#include "link/link.h"
#include "link/link_state.h"
#include "link_test_support.h"
#include "sim/sim.h"
#include "transport/dongle_discovery.h"
#include "transport/hid_transport.h"
#include "transport/io_threads.h"

namespace {

using link_test::Bytes;
using link_test::frame_of;
using link_test::ms_since;
using link_test::wait_until;

// Used both to plug in the simulated dongle and to open it, so the two always match. It is wide
// because hid_open takes a wchar_t serial.
const std::wstring SERIAL = L"SIM-0001";

// How often the threads reported a failed read or write.
std::atomic<int> failures_reported{0};

// Handed to both I/O threads as their failure hook, hence the atomic counter. It passes the
// failure on to the link as well, so counting does not replace the normal handling.
void note_failure()
{
    ++failures_reported;
    link_note_io_failed();
}

// Bytes the reader has handed to the receiver, so that a test can wait for a
// frame to have reached the link.
std::atomic<size_t> bytes_fed{0};

void feed_and_count(uint8_t byte)
{
    ++bytes_fed;
    link_receive_byte(byte);
}

// A frame of `length` bytes (payload of length - 4) with varied bytes.
Bytes frame_of_length(size_t length)
{
    // The length must exceed the overhead: a smaller one would wrap the subtraction, and an equal
    // one would leave no payload[0] to write. A length of 259 gives 255 payload bytes.
    Bytes payload(length - LINK_FRAME_OVERHEAD);
    // Steps of 7 modulo 256 do not repeat within 256 bytes, so a lost, doubled or swapped byte
    // cannot go unnoticed.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(0x20 + i * 7);
    payload[0] = CMD_CONFIGURE_BEACON;
    return frame_of(payload);
}

// Each report: id 0, the next 64 stream bytes, zeros after the frame's end.
void expect_reports_carry(const std::vector<Bytes>& reports, const Bytes& frame)
{
    // Rounds up: 64 bytes need (64 + 63) / 64 = 1 report and 65 need 2. It is an assertion because
    // the loop below relies on the reports matching the frame.
    ASSERT_EQ(reports.size(), (frame.size() + 63) / 64);
    for (size_t r = 0; r < reports.size(); ++r) {
        ASSERT_EQ(reports[r].size(), HID_REPORT_SIZE);
        EXPECT_EQ(reports[r][0], 0) << "report " << r;
        for (size_t i = 0; i < HID_REPORT_DATA; ++i) {
            // For a 65-byte frame, report 1 starts at stream byte 64. Only its first data byte is
            // real; the other 63 must be zero, not leftovers of report 0.
            const size_t at = r * HID_REPORT_DATA + i;
            EXPECT_EQ(reports[r][1 + i], at < frame.size() ? frame[at] : 0) << "report " << r << " byte " << i;
        }
    }
}

struct Packing {
    size_t frame_length;
    size_t reports;
};
// A short frame, one that fills a report exactly and must not add an empty one, one that spills a
// single byte, and a long one of 4 * 64 + 3 bytes.
const Packing packings[] = {{6, 1}, {64, 1}, {65, 2}, {259, 5}};

TEST(HidReports, FramesArePackedIntoZeroPaddedReports)
{
    for (const Packing& p : packings) {
        SCOPED_TRACE(p.frame_length);
        const Bytes frame = frame_of_length(p.frame_length);
        std::vector<Bytes> reports;
        // The packer reuses one buffer and clears it between sends, so each report is copied here.
        // The 65 stands in for hid_write's answer, which the packer must hand back.
        const int result = usb_pack_reports(frame.data(), frame.size(), [&](const uint8_t* report) {
            reports.emplace_back(report, report + HID_REPORT_SIZE);
            return 65;
        });
        EXPECT_EQ(result, 65);
        EXPECT_EQ(reports.size(), p.reports);
        expect_reports_carry(reports, frame);
    }
}

class OverSim : public ::testing::Test {
protected:
    // The dongle must be plugged in before the open can find it. The sink is registered before a
    // test starts the threads, so no early report is missed.
    void SetUp() override
    {
        sim::reset();
        dongle_ = sim::plug(SERIAL);
        conn_ = usb_connection_open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID, SERIAL.c_str());
        ASSERT_TRUE(conn_);
        link_set_report_sink(&sink_);
    }

    // The threads are stopped before the sink is unregistered, since the reader delivers into
    // sink_, a member that dies with the fixture. Dropping conn_ releases only the fixture's
    // share; the handle closes when the last owner lets go.
    void TearDown() override
    {
        link_set_io_up(false);
        if (threads_) {
            writer_stop();
            reader_stop();
        }
        conn_.reset();
        link_set_report_sink(nullptr);
        EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, 3000));
        sim::reset();
    }

    void start_threads()
    {
        failures_reported = 0;
        ASSERT_TRUE(writer_start(conn_, note_failure));
        ASSERT_TRUE(reader_start(conn_, ReceiverHooks{feed_and_count, link_receiver_reset, note_failure}));
        link_set_io_up(true);
        threads_ = true;
    }

    // Sends a command; the number of times the dongle got it and the time taken.
    int command(const Bytes& payload, size_t* sends, double* took_ms)
    {
        // Forgets earlier frames so that the count below covers this call alone.
        dongle_->clear_received_frames();
        const auto start = link_test::Clock::now();
        const int result = link_send_command(payload.data(), payload.size());
        *took_ms = ms_since(start);
        *sends = 0;
        // A resend carries the same payload, so the number of matches is the number of attempts.
        for (const sim::ReceivedFrame& f : dongle_->received_frames())
            *sends += f.payload == payload;
        return result;
    }

    std::shared_ptr<sim::Dongle> dongle_;
    HidConnectionPtr conn_;
    link_test::RecordingSink sink_;
    // Tells TearDown whether threads are left to stop; a test that stops them itself clears it.
    bool threads_ = false;
};

// Runs without the I/O threads, so the test itself takes the frame from the write slot and no
// writer can get there first.
TEST_F(OverSim, WriteStepSendsTheSlotAsOutputReports)
{
    for (const Packing& p : packings) {
        SCOPED_TRACE(p.frame_length);
        dongle_->clear_received_frames();
        const Bytes frame = frame_of_length(p.frame_length);
        ASSERT_EQ(writer_submit(frame.data(), frame.size()), frame.size());
        EXPECT_EQ(usb_write_step(*conn_), 65);
        expect_reports_carry(dongle_->received_reports(), frame);
        const auto frames = dongle_->received_frames();
        ASSERT_EQ(frames.size(), 1u);
        // The simulated dongle reports only the payload: the frame without its two leading and two
        // trailing bytes.
        EXPECT_EQ(frames[0].payload, Bytes(frame.begin() + 2, frame.end() - 2));
    }
    // The last step of the loop emptied the slot, so this one returns 0, which must not count as a
    // failed write.
    EXPECT_EQ(usb_write_step(*conn_), 0) << "an empty slot sends nothing";
    EXPECT_FALSE(conn_->failed());
}

TEST_F(OverSim, ReadStepDeliversFramesRunningAcrossReports)
{
    start_threads();
    // Each body has 19 bytes; with the kind byte and 4 bytes of overhead a frame has 24. After 50
    // filler bytes the first one spans stream bytes 50 to 73 and so crosses byte 64.
    const Bytes a{0x00, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    const Bytes b{0x00, 0x03, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7};
    // 50 filler bytes put the first frame across the report boundary.
    dongle_->inject_bytes(link_test::concat({Bytes(50, 0), frame_of(link_test::concat({{FRAME_BEACON_REPORT}, a})),
                                             frame_of(link_test::concat({{FRAME_BEACON_REPORT}, b}))}));
    // Delivery happens on the reader thread, so the test waits for both reports before comparing
    // them.
    ASSERT_TRUE(wait_until([&] { return sink_.count() >= 2; }, 3000));
    EXPECT_EQ(sink_.reports(), (std::vector<Bytes>{a, b}));
}

TEST_F(OverSim, CommandAcknowledgedAtOnceIsSentOnce)
{
    start_threads();
    size_t sends = 0;
    double took = 0;
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 1, 2, 3}, &sends, &took), 0);
    EXPECT_EQ(sends, 1u);
    EXPECT_LT(took, 1900.0) << "answered within the first wait";
    RecordProperty("acked_command_ms", static_cast<int>(took));
}

// The first send's acknowledgement comes half a wait after the second send:
// in the middle of the second attempt's wait, so that a loaded machine
// delaying either thread cannot move it into another attempt.
TEST_F(OverSim, LateAcknowledgementSatisfiesTheSecondAttempt)
{
    start_threads();
    // The second send goes out after 1 wait and its own answer would come at 2.5 waits, so the one
    // arriving at 1.5 can only belong to the first send.
    dongle_->set_ack_policy(CMD_CONFIGURE_BEACON, {false, LINK_ACK_TIMEOUT_MS * 3 / 2, 1});
    size_t sends = 0;
    double took = 0;
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 7}, &sends, &took), 0);
    EXPECT_EQ(sends, 2u);
    // At least one full wait must have passed, which shows that the first attempt really ran out.
    EXPECT_GE(took, LINK_ACK_TIMEOUT_MS * 1.0);
    RecordProperty("late_ack_command_ms", static_cast<int>(took));
}

TEST_F(OverSim, DuplicateAcknowledgementsDoNotSatisfyTheNextCommand)
{
    start_threads();
    // Three answers to one command leave two surplus ones that could be mistaken for the next
    // command's.
    dongle_->set_ack_policy(CMD_LINK_START, {false, 0, 3});
    // The delay tells the cases apart: a leftover answer would end the second command almost at
    // once, its own only after about 300 ms. The 250 checked below leaves some slack.
    dongle_->set_ack_policy(CMD_CONFIGURE_BEACON, {false, 300, 1});
    size_t sends = 0;
    double took = 0;
    EXPECT_EQ(command({CMD_LINK_START}, &sends, &took), 0);
    EXPECT_EQ(sends, 1u);
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 1}, &sends, &took), 0);
    EXPECT_EQ(sends, 1u);
    EXPECT_GE(took, 250.0) << "answered by its own, delayed acknowledgement";
}

// Six seconds: three unanswered waits.
TEST_F(OverSim, StrayAcknowledgementThenWithheldCommandFails)
{
    start_threads();
    dongle_->set_ack_policy(CMD_CONFIGURE_BEACON, {true, 0, 1});
    const size_t fed_before = bytes_fed.load();
    dongle_->inject_frame({FRAME_ACK});
    // The stray acknowledgement has reached the receiver before the command
    // starts listening: a report is fed whole, so the barrier after its
    // first byte waits for the rest.
    ASSERT_TRUE(wait_until([&] { return bytes_fed.load() > fed_before; }, 2000));
    reader_barrier();

    size_t sends = 0;
    double took = 0;
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 2}, &sends, &took), 1);
    EXPECT_EQ(sends, 3u);
    EXPECT_GE(took, 5900.0);
    const auto frames = dongle_->received_frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].time_ms - frames[i - 1].time_ms, 1900u) << "resent after a full wait";
    RecordProperty("unanswered_command_ms", static_cast<int>(took));
}

TEST_F(OverSim, UnplugRecordsAndReportsAFailure)
{
    start_threads();
    EXPECT_FALSE(conn_->failed());
    // Longer than one read's wait: a read that times out is no failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(HID_READ_WAIT_MS + 200));
    EXPECT_FALSE(conn_->failed()) << "reads that find nothing are no failure";
    EXPECT_EQ(failures_reported.load(), 0);
    dongle_->unplug();
    // The failure is recorded on the connection first and passed to the hook afterwards, so the
    // two are awaited separately.
    EXPECT_TRUE(wait_until([&] { return conn_->failed(); }, 3000));
    EXPECT_TRUE(wait_until([&] { return failures_reported.load() >= 1; }, 3000)) << "the reader tells at once";
}

// A command whose write fails, or whose dongle goes away while it waits,
// ends then instead of waiting out its attempts.
TEST_F(OverSim, CommandEndsWhenItCannotBeAnswered)
{
    start_threads();
    dongle_->set_ack_policy(CMD_CONFIGURE_BEACON, {true, 0, 1});
    // Unplugged once the first attempt is out and waits for its answer.
    std::thread unplug([this] {
        // Waiting for the first frame puts the unplug inside the wait for an answer, not before
        // the send. It needs its own thread because command() blocks until the link gives up.
        wait_until([this] { return !dongle_->received_frames().empty(); }, 5000);
        dongle_->unplug();
    });
    size_t sends = 0;
    double took = 0;
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 3}, &sends, &took), 1);
    unplug.join();
    EXPECT_EQ(sends, 1u) << "not sent again to a dongle that is gone";
    EXPECT_LT(took, static_cast<double>(LINK_ACK_TIMEOUT_MS)) << "did not wait out its first attempt";
    RecordProperty("command_after_unplug_ms", static_cast<int>(took));

    // With no connection up, a command is not even sent.
    link_set_io_up(false);
    // The helper clears the received frames first, so the attempt made before the unplug is not
    // counted here.
    EXPECT_EQ(command({CMD_CONFIGURE_BEACON, 4}, &sends, &took), 1);
    EXPECT_EQ(sends, 0u);
}

TEST_F(OverSim, StopsJoinTheThreads)
{
    start_threads();
    auto start = link_test::Clock::now();
    writer_stop();
    const double writer_ms = ms_since(start);
    start = link_test::Clock::now();
    reader_stop();
    const double reader_ms = ms_since(start);
    // Keeps TearDown from stopping the threads a second time.
    threads_ = false;
    // Checked at once instead of polled, because the stops must not return before the threads have
    // ended.
    EXPECT_FALSE(io_threads_active()) << "both threads have ended when the stops return";
    EXPECT_LT(writer_ms, 1000.0);
    // The reader may have just begun a read that waits up to HID_READ_WAIT_MS, 700 ms, so its
    // limit is wider than the writer's.
    EXPECT_LT(reader_ms, 1500.0);
    RecordProperty("writer_stop_ms", static_cast<int>(writer_ms));
    RecordProperty("reader_stop_ms", static_cast<int>(reader_ms));
}

// The link chooses its dongle from this list: every dongle plugged in, in the
// system's order, with the path and serial number to open it by, and none of
// them opened (another program may hold one).
TEST(DongleDiscovery, ListsThePluggedDonglesWithoutOpeningThem)
{
    sim::reset();
    auto first = sim::plug(L"AAA");
    auto gone = sim::plug(L"BBB");
    auto last = sim::plug(L"CCC");
    gone->unplug();

    const std::vector<DongleListed> listed = list_dongles();
    ASSERT_EQ(listed.size(), 2u);
    const std::wstring serials[] = {L"AAA", L"CCC"};
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].vendor_id, DONGLE_VENDOR_ID);
        EXPECT_EQ(listed[i].product_id, DONGLE_PRODUCT_ID);
        EXPECT_TRUE(listed[i].has_serial);
        EXPECT_TRUE(listed[i].serial == serials[i]) << "dongle " << i;
        EXPECT_FALSE(listed[i].path.empty()) << "dongle " << i;
    }
    EXPECT_NE(listed[0].path, listed[1].path);
    for (const auto& dongle : {first, gone, last})
        EXPECT_EQ(dongle->open_attempts(), 0) << "listing opened a dongle";
    sim::reset();
}

// What a front end tells the user before it waits for a dongle.
struct AccessCase {
    const char* what;
    int open_error;  // 0: opens; otherwise each open fails with this errno
    bool denied;     // the node refuses this user
    DongleAccess expected;
};

TEST(DongleDiscovery, TellsWhetherEachDongleOpens)
{
    const AccessCase cases[] = {
        {"opens", 0, false, DongleAccess::OPENS},
        {"no permission", 0, true, DongleAccess::NO_PERMISSION},
        {"busy", EBUSY, false, DongleAccess::FAILS},
        {"does not answer", EIO, false, DongleAccess::FAILS},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::reset();
        auto dongle = sim::plug(L"AAA");
        dongle->deny_permission(c.denied);
        dongle->fail_opens_with(c.open_error);

        const std::vector<DongleFound> found = find_dongles();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].access, c.expected);
        EXPECT_TRUE(found[0].serial == L"AAA");
        EXPECT_EQ(found[0].path, list_dongles().at(0).path);
        EXPECT_EQ(found[0].reason.empty(), c.expected == DongleAccess::OPENS) << found[0].reason;
        EXPECT_FALSE(dongle->open()) << "left open";
    }
    sim::reset();
}

}  // namespace
