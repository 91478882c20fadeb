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

    void feed(const uint8_t* bytes, size_t count) override
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        if (stop_requested)
            return;
        for (size_t i = 0; i < count; ++i)
            hooks.receive_byte(bytes[i]);
    }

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

void writer_thread(WriterControl& self)
{
    for (;;) {
        write_ready_event().wait_forever();
        if (self.stop_requested.load())
            break;
        if (usb_write_step(*self.conn) < 0 && self.connection_failed) {
            self.connection_failed();
            // The device is gone: wait only for the stop.
            while (!self.stop_requested.load())
                write_ready_event().wait_forever();
            break;
        }
    }
    --live_threads;
}

void reader_thread(ReaderControl& self)
{
    int wait_ms = HID_READ_WAIT_MS;
    bool quiet_news = false;
    while (self.next_wait(&wait_ms, &quiet_news)) {
        const int fed = usb_read_step(*self.conn, self, wait_ms);
        if (fed < 0) {
            // A failed read fails again at once: stop reading, tell the link
            // and leave the rest to the stop that follows.
            self.tell_failed();
            break;
        }
        if (fed == 0 && quiet_news)
            self.tell_quiet();
    }
    --live_threads;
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
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        hooks.reset();
    }
    auto control = std::make_shared<ReaderControl>();
    control->conn = conn;
    control->hooks = hooks;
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
    if (control) {
        {
            std::lock_guard<platform::Lock> guard(reader_mutex());
            control->stop_requested = true;
        }
        control->thread.join_within(READER_STOP_WAIT_MS);
    }
    return 0;
}

void reader_barrier()
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
}

bool io_threads_active()
{
    return live_threads.load() > 0;
}
