// Portable stand-ins for the few operating-system services the link needs:
// threads, locks, auto-reset events, sleeps and a
// millisecond tick count.
//
// Error contract: nothing here throws. Functions that can fail say so in
// their result; everything else always succeeds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Milliseconds since an arbitrary fixed point; wraps like GetTickCount.
uint32_t tick_count_ms();

// Sleeps the calling thread for at least `ms` milliseconds.
void sleep_ms(uint32_t ms);

// A plain (non-recursive) lock.
class Lock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

// A lock that the thread holding it may take again.
class RecursiveLock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

// An event that releases one waiter per set and then clears itself.
// A set with nobody waiting stays pending until the next wait or reset.
class AutoResetEvent {
public:
    void set();
    void reset();
    // Waits at most `ms` milliseconds; true when the event was set (and is
    // now cleared again), false when the time ran out.
    bool wait(uint32_t ms);
    // Waits until the event is set, then clears it. Only for waiters whose
    // owner always sets the event to stop them.
    void wait_forever();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// A thread its creator waits for. There is no forced termination: every
// thread's body must end once its owner asks it to, and every wait in it is
// bounded by that request. Where a body may be stuck in a call that ignores
// its own time limit (a device read), its owner may wait a bounded time
// instead (join_within) and leave the thread to end by itself.
class Thread {
public:
    Thread() = default;
    // Joins a thread its owner forgot to join.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread. False when the system could not create
    // one; nothing runs then.
    bool start(std::function<void()> body);
    // Waits for the thread to end. Call only once it has been asked to end.
    void join();
    // Waits at most `ms` for the thread to end; true when it ended and was
    // joined. A thread still running then is left to end by itself (it is
    // detached) and false is returned. Only for a body that holds its own
    // shares of everything it still uses, and that does nothing its owner
    // must know of once asked to end: nothing it uses is released under it.
    bool join_within(uint32_t ms);
    // Waits at most `ms` for the body to end and says whether it has; the
    // thread stays its owner's to join either way (join then returns at
    // once, or when the body is over).
    bool wait_for_end(uint32_t ms);
    bool running() const { return t_.joinable(); }

private:
    // Told by the thread as the last act of its body.
    struct Ending {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

    std::thread t_;
    std::shared_ptr<Ending> ending_;
};

}  // namespace platform
