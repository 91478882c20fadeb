// Faults of the dongle and its radio, one table of scenarios run against the
// link over the simulated dongle. Every scenario ends with the same checks:
// the link finds its way back to connected by itself, reports flow again, a
// configure command is acknowledged, nothing but real beacons' reports ever
// reached the sink, and link_shutdown returns within its bound with no report
// after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/table/beacon_record.h"
#include "link/link.h"
#include "sim/sim.h"
#include "link_test_support.h"
#include "transport/io_threads.h"

namespace {

using link_test::Bytes;
using link_test::Clock;
using link_test::ms_since;
using link_test::wait_until;

constexpr int CONNECT_WAIT_MS = 15000;
constexpr int NOT_CONNECTED_WAIT_MS = 3000;  // an unplug seen by the next read
constexpr int FLOW_WAIT_MS = 3000;
constexpr double SHUTDOWN_BOUND_MS = 1500;  // a quit ends any command wait at once
constexpr double COMMAND_BOUND_MS = 9000;    // three attempts of 2 s, with room
constexpr int IO_THREADS_END_MS = 8000;      // generous; the stops join their threads
// A bring-up command's three unanswered attempts, the teardown and the next
// search, with room; and a late acknowledgement's way to the link.
constexpr int GIVE_UP_WAIT_MS = 20000;
constexpr int STALE_ACK_WAIT_MS = 5000;

constexpr uint32_t BASE_SERIAL = 1234;
constexpr uint32_t BASE_PERIOD_MS = 50;
constexpr uint32_t FOREIGN_SERIAL = 0x00ABCDEF;  // no simulated beacon has it

sim::BeaconSpec interval_beacon(uint32_t serial, const std::array<uint8_t, 8>& name, uint32_t period_ms)
{
    sim::BeaconSpec b;
    b.serial = serial;
    b.name = name;
    b.kind = REPORT_KIND_INTERVAL;
    b.interval_s = 60;
    b.rssi = -59;
    b.period_ms = period_ms;
    return b;
}

uint32_t report_serial(const Bytes& report)
{
    return uint32_t{report[2]} | (uint32_t{report[3]} << 8) | (uint32_t{report[4]} << 16) |
           (uint32_t{report[5]} << 24);
}

// A beacon report frame's payload as the dongle would send it, for a serial
// number no simulated beacon has.
Bytes foreign_report_payload()
{
    Bytes p{FRAME_BEACON_REPORT, 0x00, REPORT_KIND_INTERVAL};
    for (int k = 0; k < 4; ++k)
        p.push_back(static_cast<uint8_t>(FOREIGN_SERIAL >> (8 * k)));
    p.insert(p.end(), {0x00, 0x3C, 0x00, 'F', 'O', 'R', 'E', 'I', 'G', 'N', '!', 0xC5});
    return p;
}

// A frame with a valid checksum, byte by byte.
Bytes framed(const Bytes& payload)
{
    Bytes frame;
    frame.reserve(payload.size() + LINK_FRAME_OVERHEAD);
    frame.push_back(LINK_FRAME_START);
    frame.push_back(static_cast<uint8_t>(payload.size()));
    unsigned sum = 0;
    for (uint8_t b : payload) {
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0x7F));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    return frame;
}

BeaconRecord base_record(const char* name)
{
    BeaconRecord r{};
    r.serial_number = BASE_SERIAL;
    r.interval = 30;
    r.tx_level = 4;
    for (size_t k = 0; k < BEACON_NAME_BYTES && name[k]; ++k)
        r.name[k] = static_cast<uint8_t>(name[k]);
    return r;
}

size_t frames_of(const sim::Dongle& dongle, uint8_t command)
{
    size_t n = 0;
    for (const sim::ReceivedFrame& f : dongle.received_frames())
        n += !f.payload.empty() && f.payload[0] == command;
    return n;
}

size_t configure_frames(const sim::Dongle& dongle)
{
    return frames_of(dongle, CMD_CONFIGURE_BEACON);
}

void print_figure(const char* scenario, const char* what, double ms)
{
    std::printf("[ figure   ] %s: %s: %.0f ms\n", scenario, what, ms);
}

// What a scenario works with.
struct FaultRun {
    std::shared_ptr<sim::Dongle> dongle;
    link_test::RecordingSink* sink;
    const char* name;
    std::mt19937 random{20261216};
    bool shut_down = false;  // the scenario quit in the middle of its fault
};

// Runs link_configure_beacon on a thread of its own, as the edit dialog's OK
// and the configuration cycle do from the window.
class ConfigureOnThread {
public:
    explicit ConfigureOnThread(BeaconRecord record)
        : thread_([this, record] {
              const auto start = Clock::now();
              result_ = link_configure_beacon(record);
              took_ms_ = ms_since(start);
          })
    {
    }
    ~ConfigureOnThread()
    {
        if (thread_.joinable())
            thread_.join();
    }
    ConfigureOnThread(const ConfigureOnThread&) = delete;
    ConfigureOnThread& operator=(const ConfigureOnThread&) = delete;

    bool result()
    {
        thread_.join();
        return result_;
    }
    double took_ms() const { return took_ms_; }

private:
    bool result_ = false;
    double took_ms_ = 0;
    std::thread thread_;
};

bool timed_configure(const BeaconRecord& record, double* took_ms)
{
    const auto start = Clock::now();
    const bool acked = link_configure_beacon(record);
    *took_ms = ms_since(start);
    return acked;
}

// True when every value the trace recorded is `status`.
bool only(const link_test::StatusTrace& trace, unsigned status)
{
    for (unsigned v : trace.values())
        if (v != status)
            return false;
    return true;
}

bool never(const link_test::StatusTrace& trace, unsigned status)
{
    for (unsigned v : trace.values())
        if (v == status)
            return false;
    return true;
}

bool connected() { return link_get_status() == LINK_STATUS_CONNECTED; }

// ---- The scenarios. Each injects its fault, checks what must hold while
// it lasts, and ends it (policies back to normal, dongle plugged in).

void unplug_mid_frame(FaultRun& run)
{
    const Bytes frame = framed(foreign_report_payload());
    run.dongle->inject_bytes(Bytes(frame.begin(), frame.begin() + frame.size() / 2));
    // The half is in the receiver, not still in the dongle's queue (which the
    // unplug would empty): the reader feeds a report as soon as it took it.
    ASSERT_TRUE(wait_until([&] { return run.dongle->input_reports_waiting() == 0; }, NOT_CONNECTED_WAIT_MS));
    link_test::StatusTrace trace;
    run.dongle->unplug();
    EXPECT_TRUE(wait_until([] { return !connected(); }, NOT_CONNECTED_WAIT_MS));
    EXPECT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_ENUMERATING; }, NOT_CONNECTED_WAIT_MS));
    run.dongle->replug();
    // The rest of the frame after the new open: the old half must not join it.
    ASSERT_TRUE(wait_until(connected, CONNECT_WAIT_MS));
    // The status went the whole way round, each step shown as it was.
    EXPECT_TRUE(wait_until(
        [&] { return trace.saw_in_order({LINK_STATUS_ENUMERATING, LINK_OPEN, LINK_BRINGUP_2, LINK_STATUS_CONNECTED}); },
        1000));
    run.dongle->inject_bytes(Bytes(frame.begin() + frame.size() / 2, frame.end()));
}

void unplug_during_bring_up(FaultRun& run)
{
    // Slow acknowledgement of the second step, so the unplug lands inside it.
    run.dongle->set_ack_policy(CMD_LINK_ENABLE, sim::AckPolicy{false, 1500, 1});
    link_test::StatusTrace trace;
    ASSERT_TRUE(wait_until([] { return link_get_status() == LINK_BRINGUP_2; }, CONNECT_WAIT_MS));
    run.dongle->unplug();
    EXPECT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_ENUMERATING; }, 8000));
    EXPECT_TRUE(never(trace, LINK_STATUS_CONNECTED)) << "never shown connected while bring-up failed";
    EXPECT_FALSE(run.dongle->enabled());
    run.dongle->set_ack_policy(CMD_LINK_ENABLE, sim::AckPolicy{});
    run.dongle->replug();
}

void unplug_during_configure(FaultRun& run)
{
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{false, 1000, 1});
    ConfigureOnThread command(base_record("UNPLUG"));
    ASSERT_TRUE(wait_until([&] { return configure_frames(*run.dongle) >= 1; }, 2000));
    const auto pulled = Clock::now();
    run.dongle->unplug();
    // The connection thread takes its next step only once the command has
    // let go of link_mutex, so the status may say connected until then.
    EXPECT_TRUE(wait_until([] { return !connected(); }, static_cast<int>(COMMAND_BOUND_MS) + NOT_CONNECTED_WAIT_MS));
    print_figure(run.name, "unplug to status not connected", ms_since(pulled));
    EXPECT_FALSE(command.result()) << "no acknowledgement from an unplugged dongle";
    EXPECT_LT(command.took_ms(), COMMAND_BOUND_MS);
    print_figure(run.name, "configure command with the dongle pulled", command.took_ms());
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
    run.dongle->replug();
}

void acks_withheld(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    run.dongle->clear_received_frames();
    double took = 0;
    EXPECT_FALSE(timed_configure(base_record("LOST"), &took));
    print_figure(run.name, "unanswered configure command", took);
    EXPECT_LT(took, COMMAND_BOUND_MS);
    EXPECT_EQ(configure_frames(*run.dongle), static_cast<size_t>(LINK_COMMAND_ATTEMPTS));
    sim::BeaconSpec beacon;
    ASSERT_TRUE(run.dongle->beacon(BASE_SERIAL, &beacon));
    EXPECT_EQ(beacon.name, sim::beacon_name("LOST")) << "the beacon took it though unacknowledged";
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED)) << "a lost acknowledgement is no lost dongle";
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
}

void acks_late(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{false, 2100, 1});
    run.dongle->clear_received_frames();
    double took = 0;
    // The first acknowledgement comes during the second attempt's wait.
    EXPECT_TRUE(timed_configure(base_record("LATE"), &took));
    print_figure(run.name, "configure command answered 2.1 s late", took);
    EXPECT_LT(took, COMMAND_BOUND_MS);
    EXPECT_EQ(configure_frames(*run.dongle), 2u);
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
    // Let the second, now stale, acknowledgement arrive before the policy goes.
    EXPECT_TRUE(wait_until([&] { return run.dongle->acks_pending() == 0 && run.dongle->input_reports_waiting() == 0; },
                           STALE_ACK_WAIT_MS));
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
}

void acks_duplicated(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{false, 0, 3});
    double took = 0;
    EXPECT_TRUE(timed_configure(base_record("DUP"), &took));
    // The two spare copies must not answer the next command.
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    EXPECT_FALSE(timed_configure(base_record("DUP2"), &took));
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
    run.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{});
}

void acks_unsolicited(FaultRun& run)
{
    link_test::StatusTrace trace;
    const size_t before = run.sink->count();
    std::uniform_int_distribution<int> gap(0, 30);
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
        run.dongle->inject_frame({FRAME_ACK});
        // Paces the stray acknowledgements as a misbehaving dongle sends them.
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(run.random)));
    }
    EXPECT_GT(run.sink->count(), before) << "reports went on among the acknowledgements";
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
    EXPECT_EQ(configure_frames(*run.dongle), 0u);
}

void enable_never_acknowledged(FaultRun& run)
{
    run.dongle->set_ack_policy(CMD_LINK_ENABLE, sim::AckPolicy{true, 0, 1});
    link_test::StatusTrace trace;
    // Three unanswered attempts, the teardown and a new search.
    EXPECT_TRUE(wait_until([&] { return trace.saw_in_order({LINK_BRINGUP_2, LINK_STATUS_ENUMERATING}); },
                           GIVE_UP_WAIT_MS));
    EXPECT_TRUE(never(trace, LINK_STATUS_CONNECTED));
    EXPECT_FALSE(run.dongle->enabled());
    EXPECT_EQ(run.sink->count(), 0u) << "a dongle never enabled passes nothing on";
    run.dongle->set_ack_policy(CMD_LINK_ENABLE, sim::AckPolicy{});
}

// Noise into the input stream for `ms`, chunks from `chunk`, checking that the
// link stays connected and reports still arrive.
template <typename Chunk>
void noise_for(FaultRun& run, int ms, Chunk chunk)
{
    link_test::StatusTrace trace;
    const size_t before = run.sink->count();
    std::uniform_int_distribution<int> gap(2, 20);
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        run.dongle->inject_bytes(chunk());
        // Paces the noise as a radio would bring it.
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(run.random)));
    }
    EXPECT_GT(run.sink->count(), before) << "reports went on through the noise";
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
}

void random_bytes(FaultRun& run)
{
    std::uniform_int_distribution<int> byte(0, 255), length(1, 40), start(0, 7);
    noise_for(run, 2000, [&] {
        Bytes b(static_cast<size_t>(length(run.random)));
        for (uint8_t& x : b)
            x = start(run.random) == 0 ? LINK_FRAME_START : static_cast<uint8_t>(byte(run.random));
        return b;
    });
}

void false_start_bytes(FaultRun& run)
{
    const Bytes frame = framed(foreign_report_payload());
    std::uniform_int_distribution<size_t> where(2, frame.size() - 1);
    std::uniform_int_distribution<int> kind(0, 2);
    noise_for(run, 2000, [&] {
        switch (kind(run.random)) {
        case 0:
            return Bytes{LINK_FRAME_START};
        case 1:
            return Bytes{LINK_FRAME_START, LINK_FRAME_START, LINK_FRAME_START};
        default: {
            // A start byte pushed into a frame: its length no longer fits.
            Bytes b = frame;
            b.insert(b.begin() + static_cast<long>(where(run.random)), LINK_FRAME_START);
            return b;
        }
        }
    });
}

void bad_checksums(FaultRun& run)
{
    const Bytes frame = framed(foreign_report_payload());
    std::uniform_int_distribution<int> flip(1, 0x7FFF);
    noise_for(run, 1500, [&] {
        Bytes b = frame;
        const unsigned sum = ((unsigned{b[b.size() - 2]} << 8) | b.back()) ^ static_cast<unsigned>(flip(run.random));
        b[b.size() - 2] = static_cast<uint8_t>((sum >> 8) & 0xFF);
        b.back() = static_cast<uint8_t>(sum & 0xFF);
        return b;
    });
}

void frames_too_short(FaultRun& run)
{
    // The dongle's information frames may come in after the link shows it
    // connected; the short ones below must not change what they said.
    ASSERT_TRUE(wait_until([] { return !link_device_firmware_text().empty() && !link_module_firmware_text().empty(); },
                           FLOW_WAIT_MS))
        << "the dongle's information frames came in";
    const std::string device = link_device_firmware_text();
    const std::string module = link_module_firmware_text();
    const Bytes report = foreign_report_payload();
    struct Short {
        uint8_t type;
        size_t needs;
    };
    const Short types[] = {{FRAME_BEACON_REPORT, 1 + BEACON_REPORT_SIZE},
                           {FRAME_MODULE_INFO, MODULE_INFO_MIN_PAYLOAD},
                           {FRAME_DEVICE_INFO, DEVICE_INFO_MIN_PAYLOAD}};
    link_test::StatusTrace trace;
    for (const Short& t : types)
        for (size_t length = 1; length < t.needs; ++length) {
            Bytes payload(length, 'X');
            payload[0] = t.type;
            if (t.type == FRAME_BEACON_REPORT)
                std::copy(report.begin(), report.begin() + static_cast<long>(length), payload.begin());
            run.dongle->inject_frame(payload);
        }
    // A whole report of a known beacon behind them, once the dongle's queue
    // has room for it: when it arrives, every short frame before it was seen.
    ASSERT_TRUE(wait_until([&] { return run.dongle->input_reports_waiting() == 0; }, FLOW_WAIT_MS));
    const report_bytes::Report sentinel = report_bytes::interval_report(BASE_SERIAL, "SENTINEL", 10, 0, -60);
    const Bytes whole_report(sentinel.begin(), sentinel.end());
    Bytes sentinel_frame{FRAME_BEACON_REPORT};
    sentinel_frame.insert(sentinel_frame.end(), sentinel.begin(), sentinel.end());
    run.dongle->inject_frame(sentinel_frame);
    EXPECT_TRUE(wait_until([&] { return run.sink->count_of(whole_report) > 0; }, FLOW_WAIT_MS));
    EXPECT_EQ(link_device_firmware_text(), device);
    EXPECT_EQ(link_module_firmware_text(), module);
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
}

// Every attempt of a command waits for the stalled write before it (the
// write slot shares the device's lock) and then for its acknowledgement.
constexpr double stalled_command_bound_ms(uint32_t stall_ms)
{
    return LINK_COMMAND_ATTEMPTS * (stall_ms + LINK_ACK_TIMEOUT_MS) + 4000.0;
}

void write_stall_then_recover(FaultRun& run)
{
    constexpr uint32_t STALL_MS = 3000;
    link_test::StatusTrace trace;
    run.dongle->set_write_stall_ms(STALL_MS);
    double took = 0;
    // Acknowledged or not depends on where the stalls fall; it must end.
    timed_configure(base_record("STALL"), &took);
    print_figure(run.name, "configure command through a 3 s write stall", took);
    EXPECT_LT(took, stalled_command_bound_ms(STALL_MS));
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED)) << "a slow dongle is still connected";
    run.dongle->set_write_stall_ms(0);
    // A resend that went into the stall is still on its way; its
    // acknowledgement (acknowledgements name no command) must not be taken
    // for the next command's. Nothing tells when it has landed: the stall's
    // length and a margin let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(STALL_MS + 500));
}

constexpr uint32_t QUIT_STALL_MS = 5000;
// The command ends at once, but the writer's stalled write cannot be cut
// short: the stop joins the writer when the device lets go of it.
constexpr double STALLED_SHUTDOWN_BOUND_MS = QUIT_STALL_MS + 1500;

void write_stall_with_quit(FaultRun& run)
{
    run.dongle->set_write_stall_ms(QUIT_STALL_MS);
    ConfigureOnThread command(base_record("QUIT"));
    // The quit must find the writer inside the stalled write.
    ASSERT_TRUE(wait_until([&] { return run.dongle->writes_stalled() > 0; }, CONNECT_WAIT_MS));
    const auto start = Clock::now();
    link_shutdown();
    const double took = ms_since(start);
    run.shut_down = true;
    run.sink->close();
    print_figure(run.name, "link_shutdown during a 5 s write stall", took);
    EXPECT_LT(took, STALLED_SHUTDOWN_BOUND_MS);
    EXPECT_FALSE(command.result()) << "the quit ended the command";
    print_figure(run.name, "configure command through the stall", command.took_ms());
    EXPECT_LT(command.took_ms(), stalled_command_bound_ms(QUIT_STALL_MS));
    EXPECT_FALSE(io_threads_active()) << "every thread joined";
    // Time passes to show that no report comes after the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run.sink->late(), 0u);
}

// A hundred beacons at once, between them every byte value in a name and
// format directives; every report arrives with its bytes as sent.
void hundred_beacons(FaultRun& run)
{
    constexpr uint32_t FIRST = 5000;
    constexpr int COUNT = 100;
    for (int i = 0; i < COUNT; ++i) {
        std::array<uint8_t, 8> name{};
        for (size_t k = 0; k < name.size(); ++k)
            name[k] = static_cast<uint8_t>(i * 8 + static_cast<int>(k));  // beacons 0..31: all 256 values
        if (i >= 32 && i < 40)
            name = sim::beacon_name(i % 2 ? "%s%n%x%p" : "%99999s");
        run.dongle->add_beacon(interval_beacon(FIRST + static_cast<uint32_t>(i), name, 200));
    }
    link_test::StatusTrace trace;
    std::set<uint32_t> heard;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const Bytes& r : run.sink->reports())
                if (report_serial(r) >= FIRST)
                    heard.insert(report_serial(r));
            return heard.size() == COUNT;
        },
        10000))
        << heard.size() << " of " << COUNT << " beacons heard";
    for (const Bytes& r : run.sink->reports()) {
        sim::BeaconSpec b;
        ASSERT_TRUE(run.dongle->beacon(report_serial(r), &b));
        EXPECT_TRUE(std::equal(b.name.begin(), b.name.end(), r.begin() + 9)) << "serial " << report_serial(r);
    }
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
    for (int i = 0; i < COUNT; ++i)
        run.dongle->set_beacon_silent(FIRST + static_cast<uint32_t>(i), true);
}

void reports_faster_than_reader(FaultRun& run)
{
    // Beacons that report as fast as the simulated radio goes keep the
    // reader busy; one burst of more input reports than the queue holds,
    // handed over at once, makes the overflow certain however quick the
    // reader is.
    constexpr uint32_t FIRST = 7000;
    constexpr int COUNT = 250;
    const uint64_t dropped_before = run.dongle->dropped_reports();
    link_test::StatusTrace trace;
    for (int i = 0; i < COUNT; ++i)
        run.dongle->add_beacon(interval_beacon(FIRST + static_cast<uint32_t>(i), sim::beacon_name("FLOOD"), 1));
    run.dongle->inject_bytes(link_test::overflowing_report_burst(FIRST, COUNT));
    EXPECT_TRUE(wait_until([&] { return run.dongle->dropped_reports() > dropped_before; }, 5000))
        << "the queue overflowed";
    const size_t mid = run.sink->count();
    EXPECT_TRUE(wait_until([&] { return run.sink->count() > mid + 100; }, 5000)) << "the reader keeps taking";
    std::printf("[ figure   ] %s: %llu input reports dropped, %zu reports passed on\n", run.name,
                static_cast<unsigned long long>(run.dongle->dropped_reports() - dropped_before), run.sink->count());
    for (int i = 0; i < COUNT; ++i)
        run.dongle->set_beacon_silent(FIRST + static_cast<uint32_t>(i), true);
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
}

// A start byte and a length byte that promises a whole frame, then ten
// bytes of noise, and nothing more: on a quiet line only the time after it
// tells it for noise.
const Bytes FALSE_START{LINK_FRAME_START, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};

void false_start_at_bring_up(FaultRun& run)
{
    // Into the first report the new connection reads, ahead of the
    // acknowledgement of its first bring-up command.
    ASSERT_TRUE(wait_until([&] { return run.dongle->open_count() == 1; }, CONNECT_WAIT_MS));
    run.dongle->inject_bytes(FALSE_START);
    const auto noise = Clock::now();
    ASSERT_TRUE(wait_until(connected, CONNECT_WAIT_MS));
    print_figure(run.name, "noise to connected", ms_since(noise));
    EXPECT_EQ(run.dongle->open_count(), 1) << "the first connection came up";
    EXPECT_EQ(frames_of(*run.dongle, CMD_LINK_START), 1u) << "acknowledged at the first send";
    EXPECT_EQ(frames_of(*run.dongle, CMD_LINK_ENABLE), 1u);
}

void false_start_before_configure(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->clear_received_frames();
    run.dongle->inject_bytes(FALSE_START);
    ASSERT_TRUE(wait_until([&] { return run.dongle->input_reports_waiting() == 0; }, FLOW_WAIT_MS));
    double took = 0;
    EXPECT_TRUE(timed_configure(base_record("QUIET"), &took)) << "the acknowledgement behind the noise counts";
    print_figure(run.name, "configure command after noise", took);
    EXPECT_EQ(configure_frames(*run.dongle), 1u) << "acknowledged at the first send";
    EXPECT_TRUE(only(trace, LINK_STATUS_CONNECTED));
}

// The configure command's output reports as the dongle got them.
size_t configure_reports(const sim::Dongle& dongle)
{
    size_t n = 0;
    for (const Bytes& r : dongle.received_reports())
        n += r.size() > 3 && r[1] == LINK_FRAME_START && r[3] == CMD_CONFIGURE_BEACON;
    return n;
}

constexpr size_t SHORT_WRITE_BYTES = 10;

void short_write(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->clear_received_frames();
    run.dongle->set_write_limit(SHORT_WRITE_BYTES);
    double took = 0;
    EXPECT_FALSE(timed_configure(base_record("SHORT"), &took));
    print_figure(run.name, "configure command with a short write", took);
    EXPECT_LT(took, static_cast<double>(LINK_ACK_TIMEOUT_MS)) << "ended at the failed write, not by waiting";
    EXPECT_EQ(configure_reports(*run.dongle), 1u) << "not sent again into a cut stream";
    EXPECT_TRUE(wait_until([] { return !connected(); }, NOT_CONNECTED_WAIT_MS)) << "the connection ends";
    EXPECT_TRUE(trace.saw_in_order({LINK_STATUS_CONNECTED, LINK_TEARDOWN}));
    run.dongle->set_write_limit(0);
}

// A reader left in a read that does not come back is waited for this long.
constexpr double HELD_READ_STOP_BOUND_MS = READER_STOP_WAIT_MS + 1000.0;

void read_never_returns_with_quit(FaultRun& run)
{
    run.dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return run.dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    // The beacon goes on reporting into the held read's queue.
    const auto start = Clock::now();
    std::atomic<bool> returned{false};
    std::thread quit([&returned] {
        link_shutdown();
        returned = true;
    });
    const bool in_time = wait_until([&] { return returned.load(); }, static_cast<int>(HELD_READ_STOP_BOUND_MS));
    const double took = ms_since(start);
    EXPECT_TRUE(in_time) << "link_shutdown waited for a read that does not come back";
    EXPECT_EQ(run.dongle->reads_held(), 1) << "the read was held throughout";
    // Released now, the left reader reads what waited, feeds none of it and
    // ends, and the device closes behind it.
    run.dongle->hold_reads(false);
    quit.join();
    run.shut_down = true;
    run.sink->close();
    print_figure(run.name, "link_shutdown with a read that does not return", took);
    EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, IO_THREADS_END_MS));
    EXPECT_TRUE(wait_until([&] { return !run.dongle->open(); }, IO_THREADS_END_MS)) << "closed once let go";
    EXPECT_EQ(run.sink->late(), 0u);
}

// Threads of this process now.
size_t thread_count()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

constexpr char SILENT_TEXT[] =
    "Not connected - the rf-dongle is silent: its reads do not come back. Waiting for them, or for the "
    "dongle to be unplugged";
// The silence seen, and the teardown that follows it, with room.
constexpr int SILENT_WAIT_MS = static_cast<int>(LINK_SILENT_AFTER_MS) + NOT_CONNECTED_WAIT_MS;
// Longer than several connections took when each left its reader behind
// (one every 2 to 7 s), so that a new one would be seen.
constexpr int STUCK_WATCH_MS = 9000;

bool silent() { return link_get_trouble() == LINK_TROUBLE_SILENT; }

// While the left reader's read hangs: no new connection, no more threads,
// one open handle (the left reader's), and the status says why; whatever
// the connection manager did before, it now only waits. Then the reads come
// back, and the common checks see the link connect again by itself.
void watch_stuck_then_release(FaultRun& run)
{
    ASSERT_TRUE(wait_until(silent, GIVE_UP_WAIT_MS)) << "status " << link_get_status();
    const int opens = run.dongle->open_count();
    const size_t threads = thread_count();
    const int attempts = run.dongle->open_attempts();
    EXPECT_EQ(link_status_text(), SILENT_TEXT);
    EXPECT_EQ(link_get_status(), static_cast<unsigned>(LINK_READER_STUCK));
    size_t most_threads = threads;
    const bool changed = wait_until(
        [&] {
            most_threads = std::max(most_threads, thread_count());
            return run.dongle->open_attempts() != attempts || most_threads > threads || !silent();
        },
        STUCK_WATCH_MS);
    EXPECT_FALSE(changed) << "opens " << run.dongle->open_attempts() - attempts << ", threads " << threads
                          << " -> " << most_threads << ", status " << link_get_status();
    std::printf("[ figure   ] %s: stuck: %zu threads, %d opens, open %d, reads held %d\n", run.name, threads,
                opens, run.dongle->open() ? 1 : 0, run.dongle->reads_held());
    EXPECT_EQ(run.dongle->reads_held(), 1) << "one reader left, in its read";
    EXPECT_TRUE(run.dongle->open()) << "the left reader's handle stays open until it ends";

    link_test::StatusTrace trace;
    run.dongle->hold_reads(false);
    // The left reader ends, is joined, its device closes, and the search
    // starts again with a new open.
    ASSERT_TRUE(wait_until([&] { return run.dongle->open_count() == opens + 1; }, CONNECT_WAIT_MS));
    EXPECT_TRUE(trace.saw_in_order({LINK_READER_STUCK, LINK_STATUS_ENUMERATING}));
    EXPECT_LE(thread_count(), threads + 2) << "a new reader and writer, nothing left over";
}

// Every read of the first connection hangs from its start: its bring-up
// goes unanswered, and the connection is let go of without a second one.
void read_held_at_bring_up(FaultRun& run)
{
    ASSERT_TRUE(wait_until([&] { return run.dongle->open_count() == 1; }, CONNECT_WAIT_MS));
    run.dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return run.dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    watch_stuck_then_release(run);
}

// Reads hang while connected and nothing is written: the link does not go
// on saying "connected".
void read_held_while_idle(FaultRun& run)
{
    link_test::StatusTrace trace;
    run.dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return run.dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    const auto held = Clock::now();
    ASSERT_TRUE(wait_until(silent, SILENT_WAIT_MS));
    print_figure(run.name, "read held to silent", ms_since(held));
    EXPECT_TRUE(trace.saw_in_order({LINK_STATUS_CONNECTED, LINK_TEARDOWN, LINK_READER_STUCK}));
    watch_stuck_then_release(run);
}

// Reads hang and writes fail: the failed write ends the connection at once,
// its reader is left, and no connection follows until the reads are back.
void read_held_writes_fail(FaultRun& run)
{
    run.dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return run.dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    run.dongle->set_write_limit(SHORT_WRITE_BYTES);
    double took = 0;
    EXPECT_FALSE(timed_configure(base_record("LEFT"), &took));
    watch_stuck_then_release(run);
    run.dongle->set_write_limit(0);
}

// A quit while the left reader waits: nothing waits for that read.
void read_held_quit_while_stuck(FaultRun& run)
{
    run.dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return run.dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    ASSERT_TRUE(wait_until(silent, SILENT_WAIT_MS));
    const auto start = Clock::now();
    link_shutdown();
    const double took = ms_since(start);
    run.shut_down = true;
    run.sink->close();
    print_figure(run.name, "link_shutdown with the reader left", took);
    EXPECT_LT(took, SHUTDOWN_BOUND_MS);
    EXPECT_EQ(run.dongle->reads_held(), 1);
    run.dongle->hold_reads(false);
    EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, IO_THREADS_END_MS));
    EXPECT_TRUE(wait_until([&] { return !run.dongle->open(); }, IO_THREADS_END_MS)) << "closed by the ending reader";
    EXPECT_EQ(run.sink->late(), 0u);
}

struct Scenario {
    const char* name;
    bool connect_first;  // false: the fault starts right after link_start
    void (*fault)(FaultRun&);
    bool quiet_line = false;  // no beacon reports until the fault is over
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const Scenario SCENARIOS[] = {
    {"UnplugMidFrame", true, unplug_mid_frame},
    {"UnplugDuringBringUp", false, unplug_during_bring_up},
    {"UnplugDuringConfigure", true, unplug_during_configure},
    {"AcksWithheld", true, acks_withheld},
    {"AcksLate", true, acks_late},
    {"AcksDuplicated", true, acks_duplicated},
    {"AcksUnsolicited", true, acks_unsolicited},
    {"EnableNeverAcknowledged", false, enable_never_acknowledged},
    {"RandomBytes", true, random_bytes},
    {"FalseStartBytes", true, false_start_bytes},
    {"BadChecksums", true, bad_checksums},
    {"FramesTooShort", true, frames_too_short},
    {"WriteStall", true, write_stall_then_recover},
    {"WriteStallWithQuit", true, write_stall_with_quit},
    {"HundredBeacons", true, hundred_beacons},
    {"ReportsFasterThanReader", true, reports_faster_than_reader},
    {"FalseStartAtBringUp", false, false_start_at_bring_up, true},
    {"FalseStartBeforeConfigure", true, false_start_before_configure, true},
    {"ShortWrite", true, short_write},
    {"ReadNeverReturnsWithQuit", true, read_never_returns_with_quit},
    {"ReadHeldAtBringUp", false, read_held_at_bring_up},
    {"ReadHeldWhileIdle", true, read_held_while_idle},
    {"ReadHeldWritesFail", true, read_held_writes_fail},
    {"ReadHeldQuitWhileStuck", true, read_held_quit_while_stuck},
};

class LinkFault : public testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        sim::reset();
        ASSERT_FALSE(io_threads_active());
    }
    void TearDown() override
    {
        // A scenario that failed half-way may have left a read held.
        if (dongle_)
            dongle_->hold_reads(false);
        if (running_)
            link_shutdown();
        EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, IO_THREADS_END_MS));
        sim::reset();
    }

    link_test::RecordingSink sink_;
    std::shared_ptr<sim::Dongle> dongle_;
    bool running_ = false;
};

TEST_P(LinkFault, RecoversAndShutsDown)
{
    const Scenario& s = GetParam();
    dongle_ = sim::plug();
    FaultRun run{dongle_, &sink_, s.name};
    sim::BeaconSpec base = interval_beacon(BASE_SERIAL, sim::beacon_name("BASE"), BASE_PERIOD_MS);
    base.silent = s.quiet_line;
    run.dongle->add_beacon(base);
    link_start(&sink_);
    running_ = true;
    if (s.connect_first) {
        ASSERT_TRUE(wait_until(connected, CONNECT_WAIT_MS));
    }

    const auto fault_start = Clock::now();
    s.fault(run);
    if (HasFatalFailure())
        return;
    if (run.shut_down) {
        running_ = false;
        return;
    }
    if (s.quiet_line)
        run.dongle->set_beacon_silent(BASE_SERIAL, false);

    // Back by itself.
    ASSERT_TRUE(run.dongle->plugged());
    ASSERT_TRUE(wait_until(connected, CONNECT_WAIT_MS)) << "status " << link_get_status();
    print_figure(s.name, "fault start to connected again", ms_since(fault_start));
    const size_t before = sink_.count();
    EXPECT_TRUE(wait_until([&] { return sink_.count() > before + 3; }, FLOW_WAIT_MS)) << "reports flow again";
    double took = 0;
    EXPECT_TRUE(timed_configure(base_record("AFTER"), &took)) << "commands work again";
    sim::BeaconSpec beacon;
    ASSERT_TRUE(run.dongle->beacon(BASE_SERIAL, &beacon));
    EXPECT_EQ(beacon.name, sim::beacon_name("AFTER"));

    // Nothing but real beacons' reports, whatever the noise: no damaged,
    // short or half frame reached the sink.
    for (const Bytes& r : sink_.reports()) {
        sim::BeaconSpec b;
        EXPECT_TRUE(run.dongle->beacon(report_serial(r), &b)) << "report of unknown serial " << report_serial(r);
    }

    const auto start = Clock::now();
    link_shutdown();
    const double shutdown_ms = ms_since(start);
    running_ = false;
    sink_.close();
    print_figure(s.name, "link_shutdown", shutdown_ms);
    EXPECT_LT(shutdown_ms, SHUTDOWN_BOUND_MS);
    EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, IO_THREADS_END_MS));
    // Time passes to show that no report comes after the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink_.late(), 0u) << "no report after link_shutdown";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LinkFault, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A link started again while the reader an earlier run left is still in its
// read: it waits for that reader too, and connects once it has ended.
TEST(ReadThatNeverReturns, NextStartWaitsForTheLeftReader)
{
    sim::reset();
    link_test::RecordingSink first;
    auto dongle = sim::plug();
    link_start(&first);
    ASSERT_TRUE(wait_until(connected, CONNECT_WAIT_MS));
    dongle->hold_reads(true);
    ASSERT_TRUE(wait_until([&] { return dongle->reads_held() == 1; }, FLOW_WAIT_MS));
    link_shutdown();
    first.close();

    link_test::RecordingSink second;
    link_start(&second);
    EXPECT_TRUE(wait_until(silent, FLOW_WAIT_MS)) << "status " << link_get_status();
    EXPECT_FALSE(wait_until([&] { return dongle->open_count() > 1; }, FLOW_WAIT_MS)) << "no open beside it";
    dongle->hold_reads(false);
    EXPECT_TRUE(wait_until(connected, CONNECT_WAIT_MS));
    EXPECT_EQ(dongle->open_count(), 2);
    link_shutdown();
    second.close();
    EXPECT_TRUE(wait_until([] { return !io_threads_active(); }, IO_THREADS_END_MS));
    sim::reset();
}

// The process ends after link_shutdown although a reader is still held in a
// read that never comes back: nothing it waits in or on keeps the process.
// The child is forked before any thread of ours runs, and ends the way a
// program's main does (std::exit: static objects are destroyed, atexit
// handlers run).
constexpr int CHILD_NOT_CONNECTED = 2;
constexpr int CHILD_READ_NOT_HELD = 3;
constexpr int PROCESS_END_BOUND_MS = CONNECT_WAIT_MS + 2 * static_cast<int>(HELD_READ_STOP_BOUND_MS);

[[noreturn]] void run_child_with_a_held_read()
{
    link_test::RecordingSink sink;
    auto dongle = sim::plug();
    link_start(&sink);
    if (!wait_until(connected, CONNECT_WAIT_MS))
        std::_Exit(CHILD_NOT_CONNECTED);
    dongle->hold_reads(true);
    if (!wait_until([&] { return dongle->reads_held() == 1; }, FLOW_WAIT_MS))
        std::_Exit(CHILD_READ_NOT_HELD);
    const auto start = Clock::now();
    link_shutdown();
    std::printf("[ figure   ] held read: link_shutdown in the child: %.0f ms\n", ms_since(start));
    std::fflush(stdout);
    std::exit(0);
}

TEST(ReadThatNeverReturns, ProcessEndsAfterShutdown)
{
    sim::reset();
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        run_child_with_a_held_read();
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, PROCESS_END_BOUND_MS);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the process did not end with its reader held";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: never connected, 3: read not held";
}

}  // namespace
