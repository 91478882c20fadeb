#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/protocol/frame.h"
#include "link/link.h"
#include "link/link_state.h"
#include "transport/io_threads.h"

namespace {

// What a waiting command listens for. A leaf lock: nothing else is taken
// while it is held, so the reader may take it under reader_mutex.
struct CommandWait {
    std::mutex mutex;
    std::condition_variable changed;
    // True only while link_send_command waits, so that an acknowledgement
    // that nobody asked for is dropped instead of satisfying the next command.
    bool ack_wanted = false;
    bool ack_arrived = false;
    bool io_up = false;     // a connection's reader and writer run and work
    bool quitting = false;  // link_shutdown has begun

    bool answerable() const { return io_up && !quitting; }
};

CommandWait& command_wait()
{
    static auto* wait = new CommandWait;
    return *wait;
}

}  // namespace

platform::RecursiveLock& link_mutex()
{
    static auto* lock = new platform::RecursiveLock;
    return *lock;
}

void link_note_ack()
{
    CommandWait& w = command_wait();
    std::lock_guard<std::mutex> guard(w.mutex);
    if (!w.ack_wanted)
        return;
    w.ack_arrived = true;
    w.changed.notify_all();
}

bool link_ack_pending()
{
    CommandWait& w = command_wait();
    std::lock_guard<std::mutex> guard(w.mutex);
    return w.ack_arrived;
}

void link_set_io_up(bool up)
{
    CommandWait& w = command_wait();
    std::lock_guard<std::mutex> guard(w.mutex);
    w.io_up = up;
    w.changed.notify_all();
}

void link_note_io_failed()
{
    link_set_io_up(false);
}

void link_set_quitting(bool quitting)
{
    CommandWait& w = command_wait();
    std::lock_guard<std::mutex> guard(w.mutex);
    w.quitting = quitting;
    w.changed.notify_all();
}

int link_send_frame(const uint8_t* payload, size_t length)
{
    const auto n = static_cast<uint8_t>(length);
    if (n == 0)
        return -1;
    auto* frame = new (std::nothrow) uint8_t[n + LINK_FRAME_OVERHEAD];
    if (!frame)
        return -1;
    const size_t frame_length = link_build_frame(payload, n, frame);
    writer_submit(frame, frame_length);
    delete[] frame;
    return 0;
}

int link_send_command(const uint8_t* payload, size_t length)
{
    std::lock_guard<platform::RecursiveLock> guard(link_mutex());
    CommandWait& w = command_wait();
    // Acknowledgements in a report still being fed (duplicates of the one
    // that answered the previous command) are dropped before we listen.
    reader_barrier();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.ack_arrived = false;
    w.ack_wanted = true;
    int result = 1;
    for (int attempt = 0; attempt < LINK_COMMAND_ATTEMPTS && w.answerable(); ++attempt) {
        lock.unlock();
        link_send_frame(payload, length);
        lock.lock();
        // A dongle whose reads do not come back cannot answer: the wait
        // ends when it falls silent, not after every attempt, so that the
        // connection thread (which waits for link_mutex) can let it go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINK_ACK_TIMEOUT_MS);
        while (!w.ack_arrived && w.answerable() && !link_reader_silent()) {
            const uint32_t waiting = reader_read_waiting_ms();
            const auto until_silent = std::chrono::milliseconds(LINK_SILENT_AFTER_MS - std::min(waiting, LINK_SILENT_AFTER_MS) + 1);
            const auto until = std::min(deadline, std::chrono::steady_clock::now() + until_silent);
            if (w.changed.wait_until(lock, until) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline)
                break;
        }
        if (w.ack_arrived) {
            result = 0;
            break;
        }
        if (link_reader_silent()) {
            w.io_up = false;
            break;
        }
    }
    w.ack_wanted = false;
    w.ack_arrived = false;
    return result;
}
