// The operating-system stand-ins the link's threads rely on: an auto-reset
// event that neither loses a set nor releases two waiters with one, and a
// thread whose owner can stop waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/platform.h"

namespace {

constexpr uint32_t GENEROUS_MS = 10000;  // only a fault makes a wait this long

TEST(AutoResetEvent, ASetWithNobodyWaitingIsKeptForTheNextWaitAndThenCleared)
{
    platform::AutoResetEvent event;
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0)) << "one set releases one wait";
}

TEST(AutoResetEvent, ResetDropsAPendingSet)
{
    platform::AutoResetEvent event;
    event.set();
    event.reset();
    EXPECT_FALSE(event.wait(0));
}

TEST(AutoResetEvent, OneSetReleasesOneOfTwoWaiters)
{
    platform::AutoResetEvent event;
    platform::AutoResetEvent released;
    std::atomic<int> woken{0};
    platform::Thread first, second;
    auto waiter = [&] {
        event.wait_forever();
        ++woken;
        released.set();
    };
    ASSERT_TRUE(first.start(waiter));
    ASSERT_TRUE(second.start(waiter));
    event.set();
    ASSERT_TRUE(released.wait(GENEROUS_MS));
    EXPECT_FALSE(released.wait(100)) << "a second waiter ran on the same set";
    EXPECT_EQ(woken.load(), 1);
    event.set();  // the other waiter's
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Thread, JoinWithinJoinsAThreadThatEnds)
{
    platform::Thread thread;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread.start([&] { ran = true; }));
    EXPECT_TRUE(thread.join_within(GENEROUS_MS));
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(thread.running());
}

// A body stuck beyond the owner's patience is left to end by itself; it
// holds its own share of what it still uses.
TEST(Thread, JoinWithinLeavesAStuckThreadToEndByItself)
{
    auto gate = std::make_shared<platform::AutoResetEvent>();
    auto ended = std::make_shared<platform::AutoResetEvent>();
    platform::Thread thread;
    ASSERT_TRUE(thread.start([gate, ended] {
        gate->wait_forever();
        ended->set();
    }));
    EXPECT_FALSE(thread.join_within(50));
    EXPECT_FALSE(thread.running()) << "the owner no longer holds it";
    gate->set();
    EXPECT_TRUE(ended->wait(GENEROUS_MS)) << "the left thread ends once released";
}

TEST(TickCount, CountsMilliseconds)
{
    const uint32_t start = platform::tick_count_ms();
    platform::sleep_ms(20);  // the time the count has to show
    const uint32_t elapsed = platform::tick_count_ms() - start;
    EXPECT_GE(elapsed, 20u);
}

}  // namespace
