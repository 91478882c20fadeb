// A front end that takes its own lock inside the link's callbacks, while
// another of its threads holds that lock and calls into the link, must not
// deadlock. Built with ThreadSanitizer (scripts/test.sh) a lock-order
// inversion fails the test even when the timing never lets it bite.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "link/link.h"
#include "link_test_support.h"
#include "sim/sim.h"
#include "transport/io_threads.h"

namespace {

using link_test::wait_until;

// Long enough for several unplug/replug rounds on a loaded machine; a
// deadlock never ends, so this only decides how long a failure takes.
constexpr auto DEADLOCK_BOUND = std::chrono::seconds(60);
constexpr int CONNECT_WAIT_MS = 15000;
constexpr int ROUNDS = 3;

// Takes its own lock in both callbacks, as a front end that keeps state
// shared with its other threads does.
class LockingFrontEnd final : public BeaconReportSink {
public:
    std::mutex lock;
    std::atomic<int> statuses{0};
    std::atomic<int> reports{0};

    void PostLinkStatus(unsigned) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++statuses;
    }
    void PostBeaconReport(const uint8_t*) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++reports;
    }
};

// Between two calls of a loop that takes a lock again at once: without it a
// loop that finds no dongle (the command returns at once) could keep the lock
// from the link's threads for long stretches, which is starvation, not the
// deadlock looked for here.
void pace()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs `body` and fails the whole program if it does not end in time: a
// deadlocked thread can be neither joined nor left behind safely.
template <typename Body>
void must_end_in_time(const char* what, Body body)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(DEADLOCK_BOUND) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still running after %lld s: a deadlock\n", what,
                     static_cast<long long>(DEADLOCK_BOUND.count()));
        std::abort();
    }
    done.get();
}

// Plugs the dongle out and in ROUNDS times, each time until the link is
// connected again, so that statuses and (with beacons) reports keep coming
// while the front end's other threads work.
void unplug_and_replug(sim::Dongle& dongle)
{
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_CONNECTED; }, CONNECT_WAIT_MS));
        dongle.unplug();
        ASSERT_TRUE(wait_until([] { return link_get_status() != LINK_STATUS_CONNECTED; }, CONNECT_WAIT_MS));
        dongle.replug();
    }
    ASSERT_TRUE(wait_until([] { return link_get_status() == LINK_STATUS_CONNECTED; }, CONNECT_WAIT_MS));
}

class CallbackLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        ASSERT_FALSE(io_threads_active());
    }
    void TearDown() override { sim::reset(); }

    LockingFrontEnd front_end_;
    std::atomic<bool> stop_{false};
};

// The status news comes with no lock of the link's held, so the front end
// may hold its lock even across a command, which takes link_mutex.
TEST_F(CallbackLocks, StatusCallbackHoldsNoLinkLock)
{
    auto dongle = sim::plug();
    must_end_in_time("status callback against a command under the front end's lock", [&] {
        link_start(&front_end_);
        std::atomic<int> sent{0};
        std::thread commander([&] {
            const uint8_t payload[1] = {CMD_LINK_ENABLE};
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> guard(front_end_.lock);
                    link_send_command(payload, sizeof payload);
                    ++sent;
                }
                pace();
            }
        });
        unplug_and_replug(*dongle);
        stop_ = true;
        commander.join();
        link_shutdown();
        EXPECT_GT(sent.load(), 0);
    });
    EXPECT_GT(front_end_.statuses.load(), 2 * ROUNDS);
}

// Reports come under the transport's reader_mutex: under its own lock the
// front end uses only what the link's header allows then (queued commands,
// the status), and sends commands directly from another thread without it.
TEST_F(CallbackLocks, ReportCallbackWithTheFrontEndsOtherThreadsCallingIn)
{
    auto dongle = sim::plug();
    dongle->add_beacon(link_test::example_beacon(4, 20));
    must_end_in_time("report callback against calls into the link", [&] {
        link_start(&front_end_);
        std::atomic<int> answered{0};
        std::thread queuer([&] {
            const uint8_t payload[1] = {CMD_LINK_ENABLE};
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> guard(front_end_.lock);
                    (void)link_get_status();
                    (void)link_get_trouble();
                    (void)link_status_text();
                    (void)link_device_firmware_text();
                    link_queue_command(payload, sizeof payload, CommandPriority::OPERATOR,
                                       [&](bool) { ++answered; });
                }
                pace();
            }
        });
        std::thread commander([&] {
            const uint8_t payload[1] = {CMD_LINK_ENABLE};
            while (!stop_) {
                link_send_command(payload, sizeof payload);
                pace();
            }
        });
        unplug_and_replug(*dongle);
        ASSERT_TRUE(wait_until([&] { return front_end_.reports.load() > 0; }, CONNECT_WAIT_MS));
        stop_ = true;
        queuer.join();
        commander.join();
        link_shutdown();  // ends every queued command
        EXPECT_GT(answered.load(), 0);
    });
}

}  // namespace
