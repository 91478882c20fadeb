// The connection manager: one thread that finds, opens, brings up and
// watches the dongle on a 100 ms tick, and starts over when anything fails.
#include <atomic>
#include <cwchar>
#include <mutex>

#include "link/link.h"
#include "link/link_state.h"
#include "transport/io_threads.h"

namespace {

struct DeviceEntry {
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    bool has_serial = false;
    wchar_t serial_number[LINK_SERIAL_MAX + 1] = {};
};

// Written by the connection thread only; read whole by link_get_status.
std::atomic<int> link_state{LINK_ENUMERATE};

// Touched by the connection thread only.
DeviceEntry device_table[LINK_MAX_DEVICES];
int device_count = 0;
int selected_device = -1;
int open_retries = 0;
HidConnectionPtr hid_device_handle;

// The shutdown hand-shake. state_mutex is never held with another lock.
std::mutex state_mutex;
bool quit_requested = false;
bool thread_exited = false;

platform::AutoResetEvent& quit_event()
{
    static auto* event = new platform::AutoResetEvent;
    return *event;
}

platform::Thread connection;

constexpr int LINK_SHUTDOWN_POLLS = 1000;
constexpr uint32_t LINK_SHUTDOWN_POLL_MS = 10;
constexpr uint32_t LINK_SHUTDOWN_GRACE_MS = 1000;

void step_enumerate()
{
    hid_device_info* list = hid_enumerate(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
    for (hid_device_info* node = list; node; node = node->next) {
        if (device_count >= static_cast<int>(LINK_MAX_DEVICES))
            break;
        DeviceEntry& entry = device_table[device_count++];
        entry = DeviceEntry{};
        entry.vendor_id = node->vendor_id;
        entry.product_id = node->product_id;
        entry.has_serial = node->serial_number != nullptr;
        if (entry.has_serial)
            std::wcsncpy(entry.serial_number, node->serial_number, LINK_SERIAL_MAX);
    }
    if (list)
        hid_free_enumeration(list);
    link_note_dongles_found(device_count);
    if (device_count > 0) {
        selected_device = -1;
        link_state = LINK_SELECT;
    }
}

void step_select()
{
    selected_device = 0;
    open_retries = LINK_OPEN_RETRIES;
    link_state = LINK_OPEN;
}

void step_open()
{
    const DeviceEntry& entry = device_table[selected_device];
    hid_device_handle = usb_connection_open(entry.vendor_id, entry.product_id,
                                            entry.has_serial ? entry.serial_number : nullptr);
    if (hid_device_handle) {
        link_state = LINK_START_IO;
    } else if (open_retries > 0) {
        --open_retries;
    } else {
        link_state = LINK_RESET;
    }
}

void step_start_io()
{
    open_retries = 0;
    writer_start(hid_device_handle);
    reader_start(hid_device_handle, ReceiverHooks{link_receive_byte, link_receiver_reset});
    platform::sleep_ms(LINK_START_IO_PAUSE_MS);
    link_state = LINK_BRINGUP_1;
}

void step_bringup(uint8_t command, LinkState next)
{
    const uint8_t payload[1] = {command};
    link_state = link_send_command(payload, sizeof payload) == 0 ? next : LINK_TEARDOWN;
}

void step_running()
{
    if (!hid_device_handle || hid_device_handle->failed())
        link_state = LINK_TEARDOWN;
}

void step_teardown()
{
    writer_stop();
    reader_stop();
    link_close_device();
    link_state = LINK_RESET;
}

void step_reset()
{
    device_count = 0;
    selected_device = -1;
    open_retries = 0;
    link_state = LINK_ENUMERATE;
}

void perform_step()
{
    switch (link_state.load()) {
    case LINK_ENUMERATE: step_enumerate(); break;
    case LINK_SELECT: step_select(); break;
    case LINK_OPEN: step_open(); break;
    case LINK_START_IO: step_start_io(); break;
    case LINK_BRINGUP_1: step_bringup(CMD_LINK_START, LINK_BRINGUP_2); break;
    case LINK_BRINGUP_2: step_bringup(CMD_LINK_ENABLE, LINK_RUNNING); break;
    case LINK_RUNNING: step_running(); break;
    case LINK_TEARDOWN: step_teardown(); break;
    case LINK_RESET:
    default: step_reset(); break;
    }
}

bool quit_was_requested()
{
    std::lock_guard<std::mutex> guard(state_mutex);
    return quit_requested;
}

void connection_thread()
{
    bool holding = false;
    for (;;) {
        if (holding)
            link_mutex().unlock();
        const bool quit = quit_event().wait(LINK_TICK_MS);
        link_mutex().lock();
        holding = true;
        if (quit) {
            if (quit_was_requested())
                break;
            continue;
        }
        perform_step();
    }
    reader_stop();
    writer_stop();
    link_close_device();
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        thread_exited = true;
    }
    link_mutex().unlock();
}

bool thread_has_exited()
{
    std::lock_guard<std::mutex> guard(state_mutex);
    return thread_exited;
}

}  // namespace

int link_start(BeaconReportSink* sink)
{
    link_state = LINK_ENUMERATE;
    device_count = 0;
    selected_device = -1;
    open_retries = 0;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        quit_requested = false;
        thread_exited = false;
    }
    quit_event().reset();
    link_set_report_sink(sink);
    reader_set_quiesced(false);
    connection.start(connection_thread);
    return 0;
}

unsigned link_get_status()
{
    switch (const int state = link_state.load()) {
    case LINK_RUNNING: return LINK_STATUS_CONNECTED;
    case LINK_ENUMERATE: return 3;
    case LINK_SELECT: return 4;
    default: return static_cast<unsigned>(state);
    }
}

void link_shutdown()
{
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        quit_requested = true;
    }
    quit_event().set();
    bool exited = false;
    for (int i = 0; i < LINK_SHUTDOWN_POLLS && !exited; ++i) {
        platform::sleep_ms(LINK_SHUTDOWN_POLL_MS);
        exited = thread_has_exited();
    }
    platform::sleep_ms(LINK_SHUTDOWN_GRACE_MS);
    // A thread that did not stop in time is left to finish its step; the
    // objects it uses live on, and the readers feed nothing from here on.
    if (exited)
        connection.join();
    else
        connection.detach();
    reader_set_quiesced(true);
    link_set_report_sink(nullptr);
}

void link_close_device()
{
    // Dropping our share closes the device at once, or as soon as a reader or
    // writer left behind lets go of it.
    if (selected_device != -1 && hid_device_handle)
        hid_device_handle.reset();
}
