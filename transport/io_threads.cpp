#include "transport/io_threads.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Process-lifetime objects: created on first use and never destroyed, so a
// thread left to finish by itself never meets a destroyed lock.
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

// Guarded by reader_mutex: set once at shutdown, stops every feed.
bool readers_quiesced = false;

struct WriterControl {
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> ended{false};
    HidConnectionPtr conn;
    platform::Thread thread;
};

struct ReaderControl final : ByteFeed {
    // Guarded by reader_mutex.
    bool stop_requested = false;
    bool stopped = false;
    std::atomic<bool> ready{false};
    HidConnectionPtr conn;
    ReceiverHooks hooks{};
    platform::Thread thread;

    void feed(const uint8_t* bytes, size_t count) override
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        if (stop_requested || readers_quiesced)
            return;
        for (size_t i = 0; i < count; ++i)
            hooks.receive_byte(bytes[i]);
    }
};

// Touched only by the connection thread, which starts and stops the threads.
std::shared_ptr<WriterControl> current_writer;
std::shared_ptr<ReaderControl> current_reader;

void writer_thread(const std::shared_ptr<WriterControl>& self)
{
    while (!self->stop_requested.load()) {
        const bool woken = write_ready_event().wait(WRITER_WAKE_MS);
        if (self->stop_requested.load())
            break;
        if (woken)
            usb_write_step(*self->conn);
    }
    self->ended.store(true);
    --live_threads;
}

bool reader_should_stop(ReaderControl& self)
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
    if (!self.stop_requested)
        return false;
    self.stopped = true;
    return true;
}

void reader_thread(const std::shared_ptr<ReaderControl>& self)
{
    while (!reader_should_stop(*self)) {
        if (self->ready.load())
            usb_read_step(*self->conn, *self);
        else
            platform::sleep_ms(READER_IDLE_PAUSE_MS);
    }
    --live_threads;
}

bool reader_has_stopped(ReaderControl& self)
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
    return self.stopped;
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

bool writer_start(const HidConnectionPtr& conn)
{
    {
        std::lock_guard<platform::Lock> guard(device_io_mutex());
        write_slot().length = 0;
    }
    write_ready_event().reset();

    auto control = std::make_shared<WriterControl>();
    control->conn = conn;
    ++live_threads;
    if (!control->thread.start([control] { writer_thread(control); })) {
        --live_threads;
        return false;
    }
    current_writer = control;
    return true;
}

int writer_stop()
{
    std::shared_ptr<WriterControl> control = std::move(current_writer);
    if (control)
        control->stop_requested.store(true);
    write_ready_event().set();
    platform::sleep_ms(WRITER_STOP_PAUSE_MS);
    if (control) {
        // A writer stuck in a write is left to finish; it holds its own share
        // of the device, so closing waits for it.
        if (control->ended.load())
            control->thread.join();
        else
            control->thread.detach();
    }
    write_ready_event().reset();
    return 0;
}

int reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks)
{
    auto control = std::make_shared<ReaderControl>();
    control->conn = conn;
    control->hooks = hooks;
    ++live_threads;
    if (!control->thread.start([control] { reader_thread(control); })) {
        --live_threads;
        return 1;
    }
    {
        std::lock_guard<platform::Lock> guard(reader_mutex());
        hooks.reset();
    }
    control->ready.store(true);
    current_reader = control;
    return 0;
}

int reader_stop()
{
    std::shared_ptr<ReaderControl> control = std::move(current_reader);
    if (control) {
        {
            std::lock_guard<platform::Lock> guard(reader_mutex());
            control->stop_requested = true;
        }
        bool stopped = false;
        for (int i = 0; i < READER_STOP_POLLS && !stopped; ++i) {
            platform::sleep_ms(READER_STOP_POLL_MS);
            stopped = reader_has_stopped(*control);
        }
        // Not stopped in time: it can feed nothing more, so let it end alone.
        if (stopped)
            control->thread.join();
        else
            control->thread.detach();
    }
    platform::sleep_ms(READER_STOP_PAUSE_MS);
    return 0;
}

void reader_barrier()
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
}

void reader_set_quiesced(bool quiesced)
{
    std::lock_guard<platform::Lock> guard(reader_mutex());
    readers_quiesced = quiesced;
}

bool io_threads_active()
{
    return live_threads.load() > 0;
}
