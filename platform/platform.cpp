#include "platform/platform.h"

#include <system_error>

namespace platform {

uint32_t tick_count_ms()
{
    using namespace std::chrono;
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

bool AutoResetEvent::is_set()
{
    std::lock_guard<std::mutex> g(m_);
    return signalled_;
}

Thread::~Thread()
{
    join();
}

bool Thread::start(std::function<void()> body)
{
    if (t_.joinable())
        return false;
    try {
        t_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Thread::join()
{
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id())
        t_.join();
}

}  // namespace platform
