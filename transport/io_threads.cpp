#include "transport/io_threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Process-lifetime objects: created on first use and never destroyed.
platform::Lock& reader_mutex()
{
    static auto* lock = new platform::Lock;
    return *lock;
}

platform::AutoResetEvent& write_ready_event()
{
    static auto* event = new platform::AutoResetEvent;
    return *event;
}

struct WriteSlot {
    uint8_t bytes[WRITE_SLOT_SIZE];
    size_t length = 0;
};

// Guarded by device_io_mutex.
WriteSlot& write_slot()
{
    static auto* slot = new WriteSlot;
    return *slot;
}

std::atomic<int> live_threads{0};

struct WriterControl {
    std::atomic<bool> stop_requested{false};
    HidConnectionPtr conn;
    void (*connection_failed)() = nullptr;
    platform::Thread thread;
};

// Every call into the link goes through here, under reader_mutex and only
// while no stop has been asked for.
struct ReaderControl final : ByteFeed {
    bool stop_requested = false;  // guarded by reader_mutex
    HidConnectionPtr conn;
    ReceiverHooks hooks{};
    platform::Thread thread;
    // The read in progress, for telling a read that honours its time limit
    // from one that does not come back: whether one waits in the device,
    // since when, and for how long it may. Written by the reader alone.
    std::atomic<bool> in_read{false};
    std::atomic<uint32_t> read_started_ms{0};
    std::atomic<uint32_t> read_wait_ms{0};
    // Set by the reader as it ends, before it tells anyone.
    std::atomic<bool> finished{false};
    uint64_t id = 0;  // set before the thread starts

    // Between the reads of one step the reader feeds the link: that time
    // (a slow sink) is no time spent in the device.
    void feed(const uint8_t* bytes, size_t count) override
    {
        leave_read();
        {
            std::lock_guard<platform::Lock> guard(reader_mutex());
            if (!stop_requested)
                for (size_t i = 0; i < count; ++i)
                    hooks.receive_byte(bytes[i]);
        }
        enter_read(0);
    }

    void enter_read(int wait_ms);
    void leave_read();

    // False once asked to stop; otherwise how long the next read may wait,
    // and whether the receiver wants to hear when it found nothing: while
    // it waits for the rest of a frame, briefly.
    bool next_wait(int* wait_ms, bool* quiet_news)
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        if (stop_requested)
            return false;
        const uint32_t quiet = hooks.quiet_limit_ms && hooks.line_quiet ? hooks.quiet_limit_ms() : 0;
        *quiet_news = quiet > 0;
        *wait_ms = *quiet_news ? static_cast<int>(std::min<uint32_t>(quiet, HID_READ_WAIT_MS)) : HID_READ_WAIT_MS;
        return true;
    }

    void tell_quiet()
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        if (!stop_requested && hooks.line_quiet)
            hooks.line_quiet();
    }

    // The link's news functions take only leaf locks, so they may run under
    // reader_mutex; a stopped reader's failure is no news (the connection it
    // read for is over).
    void tell_failed()
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        if (!stop_requested && hooks.connection_failed)
            hooks.connection_failed();
    }
};

// Touched only by the connection thread, which starts and stops the threads.
std::unique_ptr<WriterControl> current_writer;
std::shared_ptr<ReaderControl> current_reader;

// The reader a stop left in a read that does not come back, until it ends
// and is joined. Process-lifetime storage: should the process end while it
// is still stuck, no destructor waits for it at exit.
std::shared_ptr<ReaderControl>& left_reader()
{
    static auto* left = new std::shared_ptr<ReaderControl>;
    return *left;
}

std::atomic<uint64_t> frames_written{0};

// The current reader's read, readable from any thread: which reader is
// current (0: none), and the read it waits in. Written by that reader only
// while it is current, and cleared by the connection thread around it.
std::atomic<uint64_t> current_reader_id{0};
std::atomic<bool> current_in_read{false};
std::atomic<uint32_t> current_read_started_ms{0};
std::atomic<uint64_t> last_reader_id{0};

void writer_thread(WriterControl& self)
{
    for (;;) {
        write_ready_event().wait_forever();
        if (self.stop_requested.load())
            break;
        const int written = usb_write_step(*self.conn);
        if (written > 0)
            ++frames_written;
        if (written < 0 && self.connection_failed) {
            self.connection_failed();
            // The device is gone: wait only for the stop.
            while (!self.stop_requested.load())
                write_ready_event().wait_forever();
            break;
        }
    }
    --live_threads;
}

void ReaderControl::enter_read(int wait_ms)
{
    const uint32_t started = platform::tick_count_ms();
    read_wait_ms.store(static_cast<uint32_t>(wait_ms));
    read_started_ms.store(started);
    in_read.store(true);
    if (current_reader_id.load() == id) {
        current_read_started_ms.store(started);
        current_in_read.store(true);
    }
}

void ReaderControl::leave_read()
{
    in_read.store(false);
    if (current_reader_id.load() == id)
        current_in_read.store(false);
}

void reader_thread(ReaderControl& self)
{
    int wait_ms = HID_READ_WAIT_MS;
    bool quiet_news = false;
    while (self.next_wait(&wait_ms, &quiet_news)) {
        self.enter_read(wait_ms);
        const int fed = usb_read_step(*self.conn, self, wait_ms);
        self.leave_read();
        if (fed < 0) {
            // A failed read fails again at once: stop reading, tell the link
            // and leave the rest to the stop that follows.
            self.tell_failed();
            break;
        }
        if (fed == 0 && quiet_news)
            self.tell_quiet();
    }
    // Its share of the device goes first: a reader left behind is the
    // device's last owner, and it closes here, whoever joins the thread.
    self.conn.reset();
    --live_threads;
    self.finished.store(true);
    // Not under reader_mutex and not subject to the stop: the one who waits
    // for a reader left behind must hear that it is over.
    if (self.hooks.reader_ended)
        self.hooks.reader_ended();
}

// The latest moment a reader asked to stop can still be expected to end by
// itself: the end of the read it waits in (and the grace), or, between
// reads, the grace from `asked`. Signed milliseconds from now.
int32_t stop_time_left(const ReaderControl& control, uint32_t asked)
{
    const uint32_t now = platform::tick_count_ms();
    const uint32_t until = control.in_read.load()
                               ? control.read_started_ms.load() + control.read_wait_ms.load() + READER_STOP_GRACE_MS
                               : asked + READER_STOP_GRACE_MS;
    return static_cast<int32_t>(until - now);
}

}  // namespace

platform::Lock& device_io_mutex()
{
    static auto* lock = new platform::Lock;
    return *lock;
}

size_t writer_submit(const uint8_t* frame, size_t length)
{
    if (length > WRITE_SLOT_SIZE)
        return 0;
    {
        std::lock_guard<platform::Lock> guard(device_io_mutex());
        std::memcpy(write_slot().bytes, frame, length);
        write_slot().length = length;
    }
    write_ready_event().set();
    return length;
}

size_t write_slot_take_locked(uint8_t* out)
{
    WriteSlot& slot = write_slot();
    const size_t length = slot.length;
    std::memcpy(out, slot.bytes, length);
    slot.length = 0;
    return length;
}

bool writer_start(const HidConnectionPtr& conn, void (*connection_failed)())
{
    {
        std::lock_guard<platform::Lock> guard(device_io_mutex());
        write_slot().length = 0;
    }
    write_ready_event().reset();

    auto control = std::make_unique<WriterControl>();
    control->conn = conn;
    control->connection_failed = connection_failed;
    WriterControl& self = *control;
    ++live_threads;
    if (!control->thread.start([&self] { writer_thread(self); })) {
        --live_threads;
        return false;
    }
    current_writer = std::move(control);
    return true;
}

int writer_stop()
{
    std::unique_ptr<WriterControl> control = std::move(current_writer);
    if (control) {
        control->stop_requested.store(true);
        write_ready_event().set();
        control->thread.join();
    }
    write_ready_event().reset();
    return 0;
}

bool reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks)
{
    // Two readers in reads that never come back are one too many.
    if (reader_left_running())
        return false;
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        hooks.reset();
    }
    auto control = std::make_shared<ReaderControl>();
    control->conn = conn;
    control->hooks = hooks;
    control->id = ++last_reader_id;
    current_in_read.store(false);
    current_reader_id.store(control->id);
    ++live_threads;
    // The thread's own share keeps its control block, and with it the
    // connection, alive should its stop leave it behind.
    if (!control->thread.start([control] { reader_thread(*control); })) {
        --live_threads;
        return false;
    }
    current_reader = std::move(control);
    return true;
}

int reader_stop()
{
    std::shared_ptr<ReaderControl> control = std::move(current_reader);
    if (!control)
        return 0;
    current_reader_id.store(0);
    current_in_read.store(false);
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        control->stop_requested = true;
    }
    // Wait as long as the read it is in may take, and no longer: a read
    // already past its limit is not waited for at all, so a quit with a
    // stuck read is not held up by it.
    const uint32_t asked = platform::tick_count_ms();
    for (;;) {
        const int32_t left = stop_time_left(*control, asked);
        const uint32_t waited = platform::tick_count_ms() - asked;
        if (left <= 0 || waited >= READER_STOP_WAIT_MS)
            break;
        // A reader between reads may yet start one before it sees the
        // stop; look at it again in short steps.
        const uint32_t step = std::min<uint32_t>({static_cast<uint32_t>(left), READER_STOP_GRACE_MS,
                                                  READER_STOP_WAIT_MS - waited});
        if (control->thread.wait_for_end(step)) {
            control->thread.join();
            return 0;
        }
    }
    if (control->thread.wait_for_end(0)) {
        control->thread.join();
        return 0;
    }
    left_reader() = std::move(control);
    return 0;
}

bool reader_left_running()
{
    std::shared_ptr<ReaderControl>& left = left_reader();
    if (!left)
        return false;
    if (!left->finished.load())
        return true;
    left->thread.join();
    left.reset();
    return false;
}

uint32_t reader_read_waiting_ms()
{
    if (current_reader_id.load() == 0 || !current_in_read.load())
        return 0;
    return platform::tick_count_ms() - current_read_started_ms.load();
}

uint64_t writer_frames_written()
{
    return frames_written.load();
}

void reader_barrier()
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
}

bool io_threads_active()
{
    return live_threads.load() > 0;
}
