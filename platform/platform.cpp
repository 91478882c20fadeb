/*
 * Builds the clock, sleep, event and thread calls on the C++ standard library. AutoResetEvent
 * keeps a flag under a mutex, and a successful wait clears it before unlocking, so one set lets
 * one waiter through. Thread::start gives the new thread and its owner a shared Ending record,
 * which join_within and wait_for_end watch because std::thread has no timed join.
 */
#include "platform/platform.h"

#include <system_error>

namespace platform {

uint32_t tick_count_ms()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count goes back to 0 after 4294967295 ms, about 49.7
    // days.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_ms(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void AutoResetEvent::set()
{
    {
        std::lock_guard<std::mutex> g(m_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::reset()
{
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
}

bool AutoResetEvent::wait(uint32_t ms)
{
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

void AutoResetEvent::wait_forever()
{
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return signalled_; });
    signalled_ = false;
}

Thread::~Thread()
{
    join();
}

bool Thread::start(std::function<void()> body)
{
    if (t_.joinable())
        return false;
    // The thread keeps its own share: an owner that left it may be gone
    // when it ends.
    auto ending = std::make_shared<Ending>();
    try {
        t_ = std::thread([ending, body = std::move(body)] {
            body();
            {
                std::lock_guard<std::mutex> g(ending->mutex);
                ending->done = true;
            }
            ending->ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    ending_ = std::move(ending);
    return true;
}

bool Thread::join_within(uint32_t ms)
{
    // A body that calls this on its own thread gets false at once, as it cannot wait for itself;
    // with no thread to join the answer is true.
    if (!t_.joinable() || t_.get_id() == std::this_thread::get_id())
        return !t_.joinable();
    bool done;
    {
        std::unique_lock<std::mutex> g(ending_->mutex);
        done = ending_->ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return ending_->done; });
    }
    // The flag is set shortly before the thread really exits, so this join can still wait out that
    // remainder.
    if (done)
        t_.join();
    else
        t_.detach();
    ending_.reset();
    return done;
}

bool Thread::wait_for_end(uint32_t ms)
{
    if (!t_.joinable() || !ending_)
        return true;
    std::unique_lock<std::mutex> g(ending_->mutex);
    return ending_->ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return ending_->done; });
}

void Thread::join()
{
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id())
        t_.join();
}

}  // namespace platform
