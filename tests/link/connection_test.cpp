// The connection manager against the simulated dongle: link_start, the
// bring-up, losing and regaining the dongle, and link_shutdown. Each test
// starts and stops the link itself; the link's state is process-wide.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>

#include <hidapi.h>

#include "link/link.h"
#include "link_test_support.h"
#include "platform/device_notifier.h"
#include "sim/sim.h"
#include "transport/dongle_discovery.h"
#include "transport/dongle_usb.h"
#include "transport/io_threads.h"

namespace {

using link_test::Bytes;
using link_test::Clock;
using link_test::ms_since;
using link_test::wait_until;

constexpr int CONNECT_WAIT_MS = 10000;
// A quit ends a command wait at once; what is left is one read's wait.
constexpr double SHUTDOWN_BOUND_MS = 1500;

const Bytes battery_report{0x00, 0x03, 0xD2, 0x04, 0x00, 0x00, 0xFB, 0x21, 0x42, 0x45,
                           0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5, 0x00};
const Bytes interval_report{0x00, 0x04, 0xD2, 0x04, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x42,
                            0x45, 0x41, 0x43, 0x4F, 0x4E, 0x30, 0x31, 0x00, 0xC5};

// The beacon of the example reports, reporting every 50 ms.
sim::BeaconSpec chatty_beacon(uint8_t kind)
{
    return link_test::example_beacon(kind, 50);
}

std::vector<uint8_t> commands_received(const sim::Dongle& dongle)
{
    std::vector<uint8_t> codes;
    for (const sim::ReceivedFrame& f : dongle.received_frames()) {
        EXPECT_EQ(f.payload.size(), 1u);
        codes.push_back(f.payload[0]);
    }
    return codes;
}

// The sampler may lag a few milliseconds behind the state it is asked about.
bool trace_shows(const link_test::StatusTrace& trace, const std::vector<unsigned>& wanted)
{
    return wait_until([&] { return trace.saw_in_order(wanted); }, 1000);
}

void print_figure(const char* what, double ms)
{
    std::printf("[ figure   ] %s: %.0f ms\n", what, ms);
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        link_choose_dongle({});
        ASSERT_FALSE(io_threads_active());
    }

    void TearDown() override
    {
        if (running_)
            shutdown();
        link_choose_dongle({});
        sim::reset();
    }

    void start()
    {
        link_start(&sink_);
        running_ = true;
    }

    // Stops the link and checks what must hold afterwards; the time it took.
    double shutdown()
    {
        const auto start = Clock::now();
        link_shutdown();
        const double took = ms_since(start);
        running_ = false;
        sink_.close();
        EXPECT_LT(took, SHUTDOWN_BOUND_MS);
        EXPECT_FALSE(io_threads_active()) << "every thread joined";
        // Beacons that keep reporting must not reach the sink any more: time
        // passes to show that none does.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sink_.late(), 0u);
        return took;
    }

    bool connected_within(int ms)
    {
        return wait_until([] { return link_get_status() == LINK_STATUS_CONNECTED; }, ms);
    }

    link_test::RecordingSink sink_;
    bool running_ = false;
};

TEST_F(Connection, BringUpConnectsAndPassesReportsOn)
{
    link_test::StatusTrace trace;
    start();
    ASSERT_TRUE(wait_until([] { return sim::enumerations() >= 1; }, CONNECT_WAIT_MS));
    EXPECT_EQ(link_get_status(), LINK_STATUS_ENUMERATING);

    auto dongle = sim::plug();
    dongle->set_firmware_texts("4.56", "7B8C9D0");
    dongle->add_beacon(chatty_beacon(3));
    sim::BeaconSpec second = chatty_beacon(4);
    dongle->add_beacon(second);  // same serial: replaces the first
    sim::BeaconSpec other = chatty_beacon(3);
    other.serial = 1235;
    dongle->add_beacon(other);

    const auto plugged = Clock::now();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    const double bring_up = ms_since(plugged);
    print_figure("plug to connected", bring_up);
    EXPECT_TRUE(trace_shows(trace, {LINK_STATUS_ENUMERATING, LINK_STATUS_SELECTING, LINK_OPEN, LINK_START_IO, LINK_BRINGUP_1, LINK_BRINGUP_2, LINK_STATUS_CONNECTED}));

    EXPECT_TRUE(wait_until([&] { return sink_.count_of(interval_report) >= 3; }, 3000));
    // The information frames follow the bring-up.
    EXPECT_TRUE(wait_until([] { return link_module_firmware_text() == "7B8C9D0"; }, 3000));
    EXPECT_EQ(commands_received(*dongle), (std::vector<uint8_t>{CMD_LINK_START, CMD_LINK_ENABLE}));
    EXPECT_TRUE(dongle->enabled());
    EXPECT_EQ(dongle->open_count(), 1);
    EXPECT_EQ(link_device_firmware_text(), "4.56");
    EXPECT_EQ(link_module_firmware_text(), "7B8C9D0");
    EXPECT_EQ(sink_.count_of(battery_report), 0u);
    Bytes other_report = battery_report;
    other_report[2] = 0xD3;
    EXPECT_GE(sink_.count_of(other_report), 1u);
    EXPECT_EQ(sink_.count_of(interval_report) + sink_.count_of(other_report), sink_.count())
        << "no report altered on the way";

    print_figure("shutdown while connected", shutdown());
    EXPECT_FALSE(dongle->open()) << "closed by the shutdown";
}

TEST_F(Connection, WithoutADongleItKeepsEnumerating)
{
    start();
    link_test::StatusTrace trace;
    // Time passes to show that the status stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(trace.values(), std::vector<unsigned>{LINK_STATUS_ENUMERATING});
    print_figure("shutdown without a dongle", shutdown());
}

TEST_F(Connection, OnlyTheFirstPluggedDongleIsOpened)
{
    auto first = sim::plug(L"FIRST");
    auto second = sim::plug(L"SECOND");
    start();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    EXPECT_EQ(first->open_count(), 1);
    EXPECT_EQ(second->open_count(), 0);
    EXPECT_TRUE(second->received_frames().empty());
    shutdown();
    EXPECT_EQ(second->open_count(), 0);
}

// The paths of the dongles plugged in, in the order enumerated.
std::vector<std::string> dongle_paths()
{
    std::vector<std::string> paths;
    for (const DongleListed& node : list_dongles())
        paths.push_back(node.path);
    return paths;
}

struct ChoiceCase {
    const char* what;
    bool by_path;       // both dongles carry the same serial number
    bool chosen_later;  // plugged in after the link started
};

class DongleChoiceTest : public Connection, public ::testing::WithParamInterface<ChoiceCase> {};

// Two dongles on one gateway, each for its own program: the chosen one is
// opened, the other never, even when it is listed first or the chosen one
// comes only later.
TEST_P(DongleChoiceTest, OnlyTheChosenDongleIsEverOpened)
{
    const ChoiceCase c = GetParam();
    auto other = sim::plug(L"FLOOR-1");
    other->add_beacon(chatty_beacon(3));  // battery_report
    const std::wstring chosen_serial = c.by_path ? L"FLOOR-1" : L"FLOOR-2";
    std::shared_ptr<sim::Dongle> chosen;
    const auto plug_chosen = [&] {
        chosen = sim::plug(chosen_serial);
        sim::BeaconSpec beacon = chatty_beacon(4);
        beacon.serial = 4321;
        chosen->add_beacon(beacon);
    };
    if (!c.chosen_later)
        plug_chosen();
    if (c.by_path) {
        const std::vector<std::string> paths = dongle_paths();
        ASSERT_EQ(paths.size(), 2u);
        link_choose_dongle({L"", paths[1]});
    } else {
        link_choose_dongle({chosen_serial, ""});
    }
    start();
    if (c.chosen_later) {
        // Time passes to show that the other dongle is not opened meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(link_get_status(), LINK_STATUS_ENUMERATING) << "the other dongle is not taken instead";
        plug_chosen();
    }
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    Bytes chosen_report = interval_report;
    chosen_report[2] = 0xE1;  // serial 4321, little-endian
    chosen_report[3] = 0x10;
    EXPECT_TRUE(wait_until([&] { return sink_.count_of(chosen_report) >= 2; }, 3000));
    EXPECT_EQ(chosen->open_count(), 1);
    EXPECT_EQ(other->open_attempts(), 0) << "the other dongle is never touched";
    EXPECT_TRUE(other->received_frames().empty());
    EXPECT_EQ(sink_.count_of(battery_report), 0u) << "nothing of the other dongle's beacons";
    shutdown();
}

INSTANTIATE_TEST_SUITE_P(Connection, DongleChoiceTest,
                         ::testing::Values(ChoiceCase{"BySerial", false, false},
                                           ChoiceCase{"ByPathAmongTwoOfOneSerial", true, false},
                                           ChoiceCase{"BySerialPluggedInLater", false, true}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.what; });

TEST_F(Connection, FailedOpensStartTheSearchAgain)
{
    auto dongle = sim::plug();
    dongle->fail_opens(3);
    link_test::StatusTrace trace;
    start();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    EXPECT_TRUE(trace_shows(trace, {LINK_OPEN, LINK_RESET, LINK_STATUS_ENUMERATING, LINK_STATUS_SELECTING, LINK_OPEN, LINK_START_IO, LINK_STATUS_CONNECTED}));
    EXPECT_EQ(dongle->open_count(), 1);
    shutdown();
}

TEST_F(Connection, UnplugTearsDownAndReplugReconnects)
{
    auto dongle = sim::plug();
    dongle->add_beacon(chatty_beacon(4));
    start();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    link_test::StatusTrace trace;

    const auto pulled = Clock::now();
    dongle->unplug();
    ASSERT_TRUE(wait_until([] { return link_get_status() != LINK_STATUS_CONNECTED; }, 2000));
    print_figure("unplug to not connected", ms_since(pulled));
    ASSERT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_ENUMERATING; }, 3000));
    print_figure("unplug to enumerating", ms_since(pulled));
    EXPECT_TRUE(trace_shows(trace, {LINK_STATUS_CONNECTED, LINK_TEARDOWN, LINK_RESET, LINK_STATUS_ENUMERATING}));
    EXPECT_FALSE(dongle->open()) << "the dead handle is closed";

    // Time passes to show that it stays searching while the dongle is out.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(link_get_status(), LINK_STATUS_ENUMERATING);
    dongle->clear_received_frames();
    const size_t reports_before = sink_.count();
    dongle->replug();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    EXPECT_EQ(dongle->open_count(), 2);
    EXPECT_TRUE(wait_until([&] { return sink_.count() > reports_before; }, 3000)) << "reports flow again";
    EXPECT_EQ(commands_received(*dongle), (std::vector<uint8_t>{CMD_LINK_START, CMD_LINK_ENABLE}));
    shutdown();
}

TEST_F(Connection, ShutdownRightAfterAnUnplug)
{
    auto dongle = sim::plug();
    dongle->add_beacon(chatty_beacon(3));
    start();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    dongle->unplug();
    print_figure("shutdown right after an unplug", shutdown());
    EXPECT_FALSE(dongle->open());
}

TEST_F(Connection, CommandFromAnotherThreadWaitsForTheBringUpStep)
{
    auto dongle = sim::plug();
    constexpr uint32_t start_ack_delay = 1500;
    dongle->set_ack_policy(CMD_LINK_START, {false, start_ack_delay, 1});
    start();
    // The start command is out: the manager is inside its step, holding the lock.
    ASSERT_TRUE(wait_until([&] { return !dongle->received_frames().empty(); }, CONNECT_WAIT_MS));
    const uint8_t configure[CONFIG_PAYLOAD_SIZE] = {CMD_CONFIGURE_BEACON};
    EXPECT_EQ(link_send_command(configure, sizeof configure), 0);
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));

    // The configure command goes out between two steps or after the
    // bring-up, never inside a step.
    auto frames = dongle->received_frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, Bytes{CMD_LINK_START});
    if (frames[1].payload[0] != CMD_CONFIGURE_BEACON)
        std::swap(frames[1], frames[2]);
    EXPECT_EQ(frames[1].payload[0], CMD_CONFIGURE_BEACON);
    EXPECT_EQ(frames[2].payload, Bytes{CMD_LINK_ENABLE});
    EXPECT_GE(frames[1].time_ms - frames[0].time_ms, start_ack_delay) << "not before the step ended";
    shutdown();
}

// About 8 s per cycle: the start command is sent three times, 2 s apart.
TEST_F(Connection, UnansweredStartCyclesBackAndShutdownWaitsForTheStep)
{
    auto dongle = sim::plug();
    dongle->set_ack_policy(CMD_LINK_START, {true, 0, 1});
    link_test::StatusTrace trace;
    start();
    const auto started = Clock::now();
    ASSERT_TRUE(wait_until([&] { return dongle->open_count() == 2; }, 20000));
    print_figure("unanswered start cycle", ms_since(started));
    const std::vector<uint8_t> three_starts(3, CMD_LINK_START);
    EXPECT_EQ(commands_received(*dongle), three_starts);
    EXPECT_TRUE(trace_shows(trace, {LINK_OPEN, LINK_START_IO, LINK_BRINGUP_1, LINK_TEARDOWN, LINK_RESET, LINK_STATUS_ENUMERATING, LINK_STATUS_SELECTING, LINK_OPEN}));
    EXPECT_NE(link_get_status(), LINK_STATUS_CONNECTED);

    // Into the next cycle's command wait, then stop.
    ASSERT_TRUE(wait_until([&] { return dongle->received_frames().size() == 4; }, 5000));
    // Well inside the 2 s wait, not at its start: the shutdown must cut it short.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double took = shutdown();
    print_figure("shutdown during a bring-up wait", took);
    EXPECT_FALSE(dongle->open());
}

TEST_F(Connection, UnansweredEnableIsSentThreeTimesThenTornDown)
{
    auto dongle = sim::plug();
    dongle->set_ack_policy(CMD_LINK_ENABLE, {true, 0, 1});
    link_test::StatusTrace trace;
    start();
    ASSERT_TRUE(wait_until([&] { return dongle->open_count() == 2; }, 20000));
    const auto codes = commands_received(*dongle);
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + 4),
              (std::vector<uint8_t>{CMD_LINK_START, CMD_LINK_ENABLE, CMD_LINK_ENABLE, CMD_LINK_ENABLE}));
    EXPECT_TRUE(trace_shows(trace, {LINK_BRINGUP_2, LINK_TEARDOWN, LINK_RESET, LINK_STATUS_ENUMERATING, LINK_STATUS_SELECTING, LINK_OPEN}));
    EXPECT_FALSE(dongle->enabled());
    shutdown();
}

// A dongle whose first read on every connection fails: each connection ends
// as soon as its reader stops, going from its start straight to its
// teardown, not after its start pause or after three bring-up commands sent
// to a reader that is gone; and the next connection follows no sooner than
// a start pause later, not in a tight loop. (How long each lived is a
// figure: on a loaded machine the threads' start and join take their time.)
TEST_F(Connection, ReaderFailingAtTheStartEndsEveryConnectionAtOnce)
{
    constexpr int CONNECTIONS = 10;
    auto dongle = sim::plug();
    dongle->fail_first_reads(true);
    link_test::StatusTrace trace;
    start();
    std::vector<double> lived;
    Clock::time_point first_open;
    for (int k = 1; k <= CONNECTIONS; ++k) {
        ASSERT_TRUE(wait_until([&] { return dongle->open_count() >= k; }, CONNECT_WAIT_MS)) << "connection " << k;
        const auto opened = Clock::now();
        if (k == 1)
            first_open = opened;
        ASSERT_TRUE(wait_until([&] { return !dongle->open() || dongle->open_count() > k; }, CONNECT_WAIT_MS));
        lived.push_back(ms_since(opened));
    }
    const double spread = ms_since(first_open);
    print_figure("longest connection with a failed first read", *std::max_element(lived.begin(), lived.end()));
    shutdown();

    const std::vector<unsigned> states = trace.values();
    int started = 0;
    for (size_t i = 0; i + 1 < states.size(); ++i) {
        EXPECT_NE(states[i], LINK_STATUS_CONNECTED);
        if (states[i] != LINK_START_IO)
            continue;
        ++started;
        EXPECT_EQ(states[i + 1], static_cast<unsigned>(LINK_TEARDOWN)) << "connection " << started
                                                                      << ": from its start to its teardown";
    }
    EXPECT_GE(started, CONNECTIONS);
    EXPECT_TRUE(commands_received(*dongle).empty()) << "no bring-up command after the reader stopped";
    EXPECT_GE(spread, 0.9 * (CONNECTIONS - 1) * LINK_START_IO_PAUSE_MS) << "connections one start pause apart";
}

}  // namespace

namespace {

size_t thread_count()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Where a quit can find the link, and how to bring it there.
struct QuitCase {
    const char* name;
    void (*arrange)(sim::Dongle* dongle, bool* plugged);
    bool (*reached)(sim::Dongle& dongle);
};

const QuitCase QUIT_CASES[] = {
    {"no dongle", [](sim::Dongle*, bool* plugged) { *plugged = false; },
     [](sim::Dongle&) { return sim::enumerations() > 0; }},
    {"pause before the bring-up", [](sim::Dongle*, bool*) {},
     [](sim::Dongle& d) { return d.open_count() == 1; }},
    {"bring-up command unanswered",
     [](sim::Dongle* d, bool*) { d->set_ack_policy(CMD_LINK_START, {true, 0, 1}); },
     [](sim::Dongle& d) { return !d.received_frames().empty(); }},
    {"connected", [](sim::Dongle*, bool*) {},
     [](sim::Dongle&) { return link_get_status() == LINK_STATUS_CONNECTED; }},
    {"configure command pending",
     [](sim::Dongle* d, bool*) { d->set_ack_policy(CMD_CONFIGURE_BEACON, {true, 0, 1}); },
     [](sim::Dongle& d) { return d.received_frames().size() >= 3; }},
};

class QuitInEveryState : public Connection, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitInEveryState, EndsInBoundWithNoThreadLeft)
{
    const QuitCase& c = GetParam();
    auto dongle = sim::plug();
    const size_t threads_before = thread_count();
    bool plugged = true;
    c.arrange(dongle.get(), &plugged);
    if (!plugged)
        dongle->unplug();
    std::atomic<int> done_calls{0};
    std::atomic<bool> acknowledged{true};
    start();
    if (std::string(c.name) == "configure command pending") {
        ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
        const uint8_t configure[CONFIG_PAYLOAD_SIZE] = {CMD_CONFIGURE_BEACON};
        link_queue_command(configure, sizeof configure, CommandPriority::CYCLE, [&](bool acked) {
            acknowledged = acked;
            ++done_calls;
        });
        link_queue_command(configure, sizeof configure, CommandPriority::OPERATOR, [&](bool acked) {
            acknowledged = acknowledged && acked;
            ++done_calls;
        });
    }
    ASSERT_TRUE(wait_until([&] { return c.reached(*dongle); }, CONNECT_WAIT_MS));
    const double took = shutdown();
    print_figure(c.name, took);
    EXPECT_EQ(thread_count(), threads_before) << "a thread of the link was left behind";
    if (std::string(c.name) == "configure command pending") {
        EXPECT_EQ(done_calls.load(), 2) << "the pending and the queued command both ended";
        EXPECT_FALSE(acknowledged.load());
    }
}

INSTANTIATE_TEST_SUITE_P(States, QuitInEveryState, testing::ValuesIn(QUIT_CASES),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A plug-in is noticed from the system's notification: while no dongle is
// there the link does not look again by itself (within the safety period).
TEST_F(Connection, PlugInNoticedThroughTheNotification)
{
    link_test::UdevDaemon udev(link_test::UdevDaemon::RUNS);
    start();
    ASSERT_TRUE(wait_until([] { return sim::enumerations() >= 1; }, 2000));
    const uint64_t looked = sim::enumerations();
    // Time passes to show that it does not look again without news.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * LINK_ENUMERATE_POLL_MS));
    EXPECT_EQ(sim::enumerations(), looked) << "it waited for news instead of looking again";
    EXPECT_EQ(link_get_status(), LINK_STATUS_ENUMERATING);
    const auto plugged = Clock::now();
    auto dongle = sim::plug();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    print_figure("plug to connected, notification", ms_since(plugged));
    EXPECT_EQ(sim::enumerations(), looked + 1) << "one look, on the news";
    shutdown();
}

// Where the system tells of no arrivals, the link looks again now and then
// and finds the dongle that way.
TEST_F(Connection, PlugInNoticedByLookingAgainWithoutNotifications)
{
    platform::force_polling_device_notifier(true);
    start();
    platform::force_polling_device_notifier(false);
    ASSERT_TRUE(wait_until([] { return sim::enumerations() >= 3; }, 5000)) << "it keeps looking";
    const auto plugged = Clock::now();
    auto dongle = sim::plug();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    print_figure("plug to connected, looking again", ms_since(plugged));
    shutdown();
}

// Where notifications come, the link waits for them; where they cannot
// come, it looks again every LINK_ENUMERATE_POLL_MS. Either way a dongle
// that is pulled out and plugged in again is found again at once, not
// after the safety period.
struct NotificationCase {
    const char* name;
    link_test::UdevDaemon::Presence udev;
    bool force_polling;
    bool notifications;  // what the link should find
};

const NotificationCase NOTIFICATION_CASES[] = {
    {"udev_daemon_runs", link_test::UdevDaemon::RUNS, false, true},
    // A udev monitor opens there, but would hear nothing.
    {"no_udev_daemon", link_test::UdevDaemon::ABSENT, false, false},
    {"notifications_forced_off", link_test::UdevDaemon::RUNS, true, false},
};

// Well above one look's LINK_ENUMERATE_POLL_MS, far below the
// LINK_ENUMERATE_SAFETY_MS that a link waiting for news it never gets takes.
constexpr int FOUND_AGAIN_MS = 1500;

void PrintTo(const NotificationCase& c, std::ostream* out) { *out << c.name; }

class ReplugFoundAgain : public Connection, public testing::WithParamInterface<NotificationCase> {};

TEST_P(ReplugFoundAgain, WithinAFewLooks)
{
    const NotificationCase& c = GetParam();
    link_test::UdevDaemon udev(c.udev);
    auto dongle = sim::plug();
    platform::force_polling_device_notifier(c.force_polling);
    start();
    platform::force_polling_device_notifier(false);
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));

    dongle->unplug();
    ASSERT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_ENUMERATING; }, 3000));
    EXPECT_EQ(link_get_trouble(), LINK_TROUBLE_NO_DONGLE);
    const uint64_t looked = sim::enumerations();
    if (c.notifications) {
        // Time passes to show that nothing happens: no look without news.
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * LINK_ENUMERATE_POLL_MS));
        EXPECT_LE(sim::enumerations(), looked + 1) << "it waits for news";
    } else {
        EXPECT_TRUE(wait_until([&] { return sim::enumerations() >= looked + 2; }, 8 * LINK_ENUMERATE_POLL_MS))
            << "it keeps looking";
    }

    const auto replugged = Clock::now();
    dongle->replug();
    EXPECT_TRUE(wait_until([&] { return dongle->open_count() == 2; }, FOUND_AGAIN_MS))
        << "found again only after " << ms_since(replugged) << " ms";
    print_figure((std::string(c.name) + ": replug to opened").c_str(), ms_since(replugged));
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    print_figure((std::string(c.name) + ": replug to connected").c_str(), ms_since(replugged));
    shutdown();
}

INSTANTIATE_TEST_SUITE_P(Notifications, ReplugFoundAgain, testing::ValuesIn(NOTIFICATION_CASES),
                         [](const testing::TestParamInfo<NotificationCase>& info) {
                             return std::string(info.param.name);
                         });

// How a queued command ended, as the configuration cycle counts it: only a
// command that went out and got no answer is UNANSWERED.
struct OutcomeCase {
    const char* name;
    bool dongle;           // a dongle is plugged in and connects
    bool withhold_acks;    // it never acknowledges the command
    CommandOutcome expected;
};

const OutcomeCase OUTCOME_CASES[] = {
    {"acknowledged", true, false, CommandOutcome::ACKNOWLEDGED},
    {"unanswered", true, true, CommandOutcome::UNANSWERED},
    {"no_dongle", false, false, CommandOutcome::NOT_SENT},
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class QueuedCommand : public Connection, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(QueuedCommand, EndsWithWhatBecameOfIt)
{
    const OutcomeCase& c = GetParam();
    std::shared_ptr<sim::Dongle> dongle;
    if (c.dongle) {
        dongle = sim::plug();
        if (c.withhold_acks)
            dongle->set_ack_policy(CMD_CONFIGURE_BEACON, {true, 0, 1});
    }
    start();
    if (c.dongle) {
        ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    }
    const uint8_t configure[CONFIG_PAYLOAD_SIZE] = {CMD_CONFIGURE_BEACON};
    std::atomic<int> outcome{-1};
    link_queue_command(configure, sizeof configure, CommandPriority::CYCLE,
                       CommandEnded([&](CommandOutcome o) { outcome = static_cast<int>(o); }));
    ASSERT_TRUE(wait_until([&] { return outcome.load() >= 0; },
                           static_cast<int>(LINK_COMMAND_ATTEMPTS * LINK_ACK_TIMEOUT_MS) + 3000));
    EXPECT_EQ(outcome.load(), static_cast<int>(c.expected));
    if (dongle) {
        size_t sent = 0;
        for (const sim::ReceivedFrame& f : dongle->received_frames())
            sent += !f.payload.empty() && f.payload[0] == CMD_CONFIGURE_BEACON;
        EXPECT_GE(sent, 1u);
    }
    shutdown();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, QueuedCommand, testing::ValuesIn(OUTCOME_CASES),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Commands still queued when the link stops were never sent.
TEST_F(Connection, CommandsQueuedAtShutdownEndNotSent)
{
    auto dongle = sim::plug();
    dongle->set_ack_policy(CMD_CONFIGURE_BEACON, {true, 0, 1});
    start();
    ASSERT_TRUE(connected_within(CONNECT_WAIT_MS));
    const uint8_t configure[CONFIG_PAYLOAD_SIZE] = {CMD_CONFIGURE_BEACON};
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    link_queue_command(configure, sizeof configure, CommandPriority::CYCLE,
                       CommandEnded([&](CommandOutcome o) { first = static_cast<int>(o); }));
    link_queue_command(configure, sizeof configure, CommandPriority::CYCLE,
                       CommandEnded([&](CommandOutcome o) { second = static_cast<int>(o); }));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const sim::ReceivedFrame& f : dongle->received_frames())
                if (!f.payload.empty() && f.payload[0] == CMD_CONFIGURE_BEACON)
                    return true;
            return false;
        },
        3000));
    shutdown();
    EXPECT_EQ(first.load(), static_cast<int>(CommandOutcome::UNANSWERED)) << "it went out";
    EXPECT_EQ(second.load(), static_cast<int>(CommandOutcome::NOT_SENT));
}

// A dongle that is plugged in but cannot be opened for a reason other than
// permission: the status names the system's reason (and, where the node the
// enumeration listed is not there, that node), the link tries again at one
// calm pace (one open a period, not bursts, and not only on news that a
// busy dongle never sends), and connects once the dongle can be opened.
struct OpenFailureCase {
    const char* name;
    int error;
    LinkTrouble trouble;
    bool names_node;  // a node listed but missing (no udev daemon to make it)
};

const OpenFailureCase OPEN_FAILURE_CASES[] = {
    {"busy", EBUSY, LINK_TROUBLE_OPEN_FAILED, false},
    {"io_error", EIO, LINK_TROUBLE_OPEN_FAILED, false},
    {"node_missing", ENOENT, LINK_TROUBLE_NO_DEVICE_NODE, true},
    {"node_without_device", ENODEV, LINK_TROUBLE_NO_DEVICE_NODE, true},
};

constexpr int OPEN_FAILURE_WATCH_MS = 4000;
// One attempt per LINK_OPEN_RETRY_MS, the first at the start of the watch
// at the most; one more for a wake-up the system's news may add.
constexpr int MAX_OPENS_WATCHED = OPEN_FAILURE_WATCH_MS / static_cast<int>(LINK_OPEN_RETRY_MS) + 2;

void PrintTo(const OpenFailureCase& c, std::ostream* out) { *out << c.name; }

class OpenFailure : public Connection, public testing::WithParamInterface<OpenFailureCase> {};

// The node the simulated dongle is listed at.
std::string listed_node()
{
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    std::string node = list && list->path ? list->path : "";
    hid_free_enumeration(list);
    return node;
}

TEST_P(OpenFailure, IsNamedAndRetriedCalmly)
{
    const OpenFailureCase& c = GetParam();
    // With news from the system: a busy dongle is still retried by itself.
    link_test::UdevDaemon udev(link_test::UdevDaemon::RUNS);
    auto dongle = sim::plug();
    dongle->fail_opens_with(c.error);
    start();
    const std::string expected =
        c.names_node ? "Not connected - the rf-dongle is listed, but its device node " + listed_node() +
                           " cannot be opened: " + std::strerror(c.error)
                     : std::string("Not connected - the rf-dongle cannot be opened: ") + std::strerror(c.error);
    ASSERT_TRUE(wait_until([&] { return link_status_text() == expected; }, 3000)) << link_status_text();
    EXPECT_EQ(link_get_trouble(), c.trouble);
    EXPECT_EQ(link_status_text().find("plug in"), std::string::npos) << "the dongle is plugged in";

    const int attempts_before = dongle->open_attempts();
    const auto watch = Clock::now();
    // Nothing to wait for: the attempts are counted over a fixed span.
    std::this_thread::sleep_for(std::chrono::milliseconds(OPEN_FAILURE_WATCH_MS));
    const int attempts = dongle->open_attempts() - attempts_before;
    std::printf("[ figure   ] %s: %d opens in %.0f ms\n", c.name, attempts, ms_since(watch));
    EXPECT_LE(attempts, MAX_OPENS_WATCHED) << "one open a period, no bursts";
    EXPECT_GE(attempts, 2) << "it keeps trying by itself";
    EXPECT_EQ(link_status_text(), expected) << "the reason stays while it lasts";

    dongle->fail_opens_with(0);
    EXPECT_TRUE(connected_within(CONNECT_WAIT_MS));
    EXPECT_EQ(link_status_text(), "Connected to rf-dongle");
    dongle->unplug();
    EXPECT_TRUE(wait_until([] { return link_status_text() == "Not connected - plug in the rf-dongle"; }, 3000))
        << "the reason does not outlive the dongle";
    shutdown();
}

INSTANTIATE_TEST_SUITE_P(Reasons, OpenFailure, testing::ValuesIn(OPEN_FAILURE_CASES),
                         [](const testing::TestParamInfo<OpenFailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
