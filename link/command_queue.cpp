// Commands queued by the front end (configure commands) and sent, one after
// the other, on the link's own command thread, so that no window waits for
// the dongle.
#include <condition_variable>
#include <deque>
#include <mutex>

#include <vector>

#include "link/link.h"
#include "link/link_state.h"
#include "transport/io_threads.h"

namespace {

struct QueuedCommand {
    std::vector<uint8_t> payload;
    CommandEnded done;
};

// The queue's lock is a leaf: `done` is always called without it.
struct CommandQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QueuedCommand> waiting;  // oldest first; operator commands ahead
    size_t operator_count = 0;            // operator commands at the front
    bool running = false;
    bool stop = false;
    platform::Thread thread;
};

CommandQueue& queue()
{
    static auto* q = new CommandQueue;
    return *q;
}

// Takes the next command, waiting for one; false once the queue stops.
bool take_next(QueuedCommand* out)
{
    CommandQueue& q = queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    // No timeout: a queued command or the stop wakes it.
    q.changed.wait(lock, [&q] { return q.stop || !q.waiting.empty(); });
    if (q.stop)
        return false;
    *out = std::move(q.waiting.front());
    q.waiting.pop_front();
    if (q.operator_count > 0)
        --q.operator_count;
    return true;
}

void command_thread()
{
    QueuedCommand next;
    while (take_next(&next)) {
        CommandOutcome outcome;
        {
            // Held across the count of frames sent, so that only this
            // command's frames are counted (one command in flight).
            std::lock_guard<platform::RecursiveLock> guard(link_mutex());
            const uint64_t sent_before = writer_frames_written();
            if (link_send_command(next.payload.data(), next.payload.size()) == 0)
                outcome = CommandOutcome::ACKNOWLEDGED;
            else
                outcome = writer_frames_written() != sent_before ? CommandOutcome::UNANSWERED
                                                                 : CommandOutcome::NOT_SENT;
        }
        next.done(outcome);
        next.done = nullptr;
    }
}

}  // namespace

void link_command_queue_start()
{
    CommandQueue& q = queue();
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        q.stop = false;
        q.running = true;
    }
    if (!q.thread.start(command_thread)) {
        std::lock_guard<std::mutex> guard(q.mutex);
        q.running = false;
    }
}

void link_command_queue_stop()
{
    CommandQueue& q = queue();
    std::deque<QueuedCommand> dropped;
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        q.stop = true;
        q.running = false;
        dropped.swap(q.waiting);
        q.operator_count = 0;
    }
    q.changed.notify_all();
    // The command in progress ends at once: the link is quitting.
    q.thread.join();
    for (QueuedCommand& c : dropped)
        c.done(CommandOutcome::NOT_SENT);
}

void link_queue_command(const uint8_t* payload, size_t length, CommandPriority priority, CommandDone done)
{
    link_queue_command(payload, length, priority,
                       CommandEnded([done = std::move(done)](CommandOutcome outcome) {
                           done(outcome == CommandOutcome::ACKNOWLEDGED);
                       }));
}

void link_queue_command(const uint8_t* payload, size_t length, CommandPriority priority, CommandEnded done)
{
    QueuedCommand command{std::vector<uint8_t>(payload, payload + length), std::move(done)};
    CommandQueue& q = queue();
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        if (q.running) {
            if (priority == CommandPriority::OPERATOR) {
                q.waiting.insert(q.waiting.begin() + static_cast<long>(q.operator_count), std::move(command));
                ++q.operator_count;
            } else {
                q.waiting.push_back(std::move(command));
            }
            q.changed.notify_all();
            return;
        }
    }
    // Not running: it cannot be sent.
    command.done(CommandOutcome::NOT_SENT);
}
