#include <atomic>
#include <mutex>
#include <new>

#include "core/protocol/frame.h"
#include "link/link.h"
#include "link/link_state.h"
#include "transport/io_threads.h"

namespace {

// True only while link_send_command waits, so that an acknowledgement that
// nobody asked for is dropped instead of satisfying the next command.
std::atomic<bool> ack_wanted{false};

}  // namespace

platform::RecursiveLock& link_mutex()
{
    static auto* lock = new platform::RecursiveLock;
    return *lock;
}

platform::AutoResetEvent& link_ack_event()
{
    static auto* event = new platform::AutoResetEvent;
    return *event;
}

void link_note_ack()
{
    if (ack_wanted.load())
        link_ack_event().set();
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
    link_ack_event().reset();
    // Acknowledgements in a report still being fed (duplicates of the one
    // that answered the previous command) are dropped before we listen.
    reader_barrier();
    ack_wanted.store(true);
    int result = 1;
    for (int attempt = 0; attempt < LINK_COMMAND_ATTEMPTS; ++attempt) {
        link_send_frame(payload, length);
        if (link_ack_event().wait(LINK_ACK_TIMEOUT_MS)) {
            result = 0;
            break;
        }
    }
    ack_wanted.store(false);
    link_ack_event().reset();
    return result;
}
