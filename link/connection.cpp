// The connection manager: one thread that finds, opens, brings up and
// watches the dongle, and starts over when anything fails. It sleeps between
// steps on one event: a failed read or write, a device arrival, or quit wakes
// it; it looks by itself only when a step has a pause of its own (an open
// retry, the pause after failed opens, the pause before the bring-up), the
// system tells of no arrivals, or, while connected, to see that the reader's
// read still comes back.
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "link/link.h"
#include "link/link_state.h"
#include "platform/device_notifier.h"
#include "transport/dongle_discovery.h"
#include "transport/io_threads.h"

namespace {

struct DeviceEntry {
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    bool has_serial = false;
    wchar_t serial_number[LINK_SERIAL_MAX + 1] = {};
    std::string path;  // opened by when the choice names a path
};

constexpr uint32_t WAIT_FOR_EVENT = UINT32_MAX;  // until woken
constexpr uint32_t NO_PAUSE = 0;

// Written by the connection thread only; read whole by link_get_status.
std::atomic<int> link_state{LINK_ENUMERATE};

// Set by link_choose_dongle before the connection thread starts, read by
// it only.
DongleChoice dongle_choice;

bool is_chosen(const DongleListed& node)
{
    if (!dongle_choice.path.empty())
        return dongle_choice.path == node.path;
    if (!dongle_choice.serial.empty())
        return node.has_serial && dongle_choice.serial == node.serial;
    return true;
}

// Touched by the connection thread only.
DeviceEntry device_table[LINK_MAX_DEVICES];
int device_count = 0;
int selected_device = -1;
int open_retries = 0;
HidConnectionPtr hid_device_handle;
uint32_t connection_started_ms = 0;  // when the current connection's threads started
bool notifications = false;  // the system tells of arrivals
unsigned last_posted_status = UINT32_MAX;
std::string last_posted_text;
std::unique_ptr<platform::DeviceNotifier> notifier;

// The shutdown hand-shake. state_mutex is never held with another lock.
std::mutex state_mutex;
bool quit_requested = false;

// Wakes the connection thread: quit, a failed read or write, an arrival.
platform::AutoResetEvent& wake_event()
{
    static auto* event = new platform::AutoResetEvent;
    return *event;
}

platform::Thread connection;

// Tells the sink when what the window shows changes: the status, or what
// keeps the link from the dongle (and why). Called between steps, with no
// lock of the link held, so that a front end may take its own lock here
// while another of its threads, holding that lock, calls into the link.
void post_status_if_changed()
{
    const unsigned status = link_get_status();
    std::string text = link_status_text();
    if (status == last_posted_status && text == last_posted_text)
        return;
    last_posted_status = status;
    last_posted_text = std::move(text);
    if (BeaconReportSink* sink = link_report_sink())
        sink->PostLinkStatus(status);
}

// The sink hears of the new state once the step is over (the connection
// thread then holds no lock).
void set_state(LinkState state)
{
    link_state = state;
}

bool quit_was_requested()
{
    std::lock_guard<std::mutex> guard(state_mutex);
    return quit_requested;
}

void connection_failed()
{
    link_note_io_failed();
    wake_event().set();
}

// A reader is over; if it was the one left behind, the manager may go on.
void reader_ended()
{
    wake_event().set();
}

static_assert(LINK_SILENT_AFTER_MS >= 3 * HID_READ_WAIT_MS, "three of a read's waits");

}  // namespace

bool link_reader_silent()
{
    return reader_read_waiting_ms() >= LINK_SILENT_AFTER_MS;
}

namespace {

uint32_t step_enumerate()
{
    // A reader left in a read that does not come back (by this run or an
    // earlier one of the link) comes first: no new connection beside it.
    if (reader_left_running()) {
        set_state(LINK_READER_STUCK);
        return NO_PAUSE;
    }
    for (const DongleListed& node : list_dongles()) {
        if (device_count >= static_cast<int>(LINK_MAX_DEVICES))
            break;
        if (!is_chosen(node))
            continue;
        DeviceEntry& entry = device_table[device_count++];
        entry = DeviceEntry{};
        entry.vendor_id = node.vendor_id;
        entry.product_id = node.product_id;
        entry.has_serial = node.has_serial;
        if (entry.has_serial)
            std::wcsncpy(entry.serial_number, node.serial.c_str(), LINK_SERIAL_MAX);
        entry.path = node.path;
    }
    link_note_dongles_found(device_count);
    if (device_count > 0) {
        selected_device = -1;
        set_state(LINK_SELECT);
        return NO_PAUSE;
    }
    // Nothing there: wait for the system to tell of an arrival, looking again
    // now and then in case a notification was missed.
    return notifications ? LINK_ENUMERATE_SAFETY_MS : LINK_ENUMERATE_POLL_MS;
}

uint32_t step_select()
{
    selected_device = 0;
    open_retries = LINK_OPEN_RETRIES;
    set_state(LINK_OPEN);
    return NO_PAUSE;
}

uint32_t step_open()
{
    const DeviceEntry& entry = device_table[selected_device];
    link_note_open_node(entry.path);
    hid_device_handle = dongle_choice.path.empty()
                            ? usb_connection_open(entry.vendor_id, entry.product_id,
                                                  entry.has_serial ? entry.serial_number : nullptr)
                            : usb_connection_open_path(entry.path.c_str());
    if (hid_device_handle) {
        set_state(LINK_START_IO);
        return NO_PAUSE;
    }
    if (open_retries > 0) {
        --open_retries;
        return LINK_OPEN_RETRY_MS;
    }
    // Found but not opened: look again at the same calm pace, not at once
    // (which would enumerate and open several times a second for as long as
    // it lasts).
    set_state(LINK_RESET);
    return LINK_OPEN_FAILED_PAUSE_MS;
}

// The connection's own record of a failed read or write: set by the
// transport before it tells us, and never cleared, so a failure that comes
// at any moment of a connection's life is seen.
bool connection_has_failed()
{
    return !hid_device_handle || hid_device_handle->failed();
}

uint32_t step_start_io()
{
    open_retries = 0;
    connection_started_ms = platform::tick_count_ms();
    // A new connection starts with a clean record, before its threads can
    // fail: only its own failures end it, and none of them is overwritten.
    link_set_io_up(true);
    const bool writing = writer_start(hid_device_handle, connection_failed);
    const bool reading = reader_start(hid_device_handle,
                                      ReceiverHooks{link_receive_byte, link_receiver_reset, connection_failed,
                                                    link_receiver_quiet_limit_ms, link_receiver_line_quiet,
                                                    reader_ended});
    if (!writing || !reading) {
        // A thread that never ran cannot carry the connection.
        hid_device_handle->record_failure();
        connection_failed();
    }
    // The dongle's pause before the first command, under link_mutex so that
    // no other command goes out before the bring-up; quit or a failure cuts
    // it short.
    const uint32_t start = platform::tick_count_ms();
    for (uint32_t waited = 0;
         waited < LINK_START_IO_PAUSE_MS && !quit_was_requested() && !connection_has_failed();
         waited = platform::tick_count_ms() - start)
        wake_event().wait(LINK_START_IO_PAUSE_MS - waited);
    set_state(connection_has_failed() ? LINK_TEARDOWN : LINK_BRINGUP_1);
    return NO_PAUSE;
}

uint32_t step_bringup(uint8_t command, LinkState next)
{
    const uint8_t payload[1] = {command};
    const bool acknowledged = !connection_has_failed() && link_send_command(payload, sizeof payload) == 0;
    set_state(acknowledged && !connection_has_failed() ? next : LINK_TEARDOWN);
    return NO_PAUSE;
}

uint32_t step_running()
{
    if (!hid_device_handle || hid_device_handle->failed()) {
        set_state(LINK_TEARDOWN);
        return NO_PAUSE;
    }
    // A read that honours its time limit comes back within HID_READ_WAIT_MS,
    // with a report or without; one that has not for LINK_SILENT_AFTER_MS
    // never will on its own. Nothing can be heard or acknowledged through
    // it: let the connection go (its reader is left, and the status says
    // why) instead of calling the dongle connected.
    const uint32_t waiting = reader_read_waiting_ms();
    if (link_reader_silent()) {
        set_state(LINK_TEARDOWN);
        return NO_PAUSE;
    }
    return waiting < LINK_SILENT_AFTER_MS ? LINK_SILENT_AFTER_MS - waiting : NO_PAUSE;
}

uint32_t step_teardown()
{
    link_set_io_up(false);
    writer_stop();
    reader_stop();
    link_close_device();
    if (reader_left_running()) {
        set_state(LINK_READER_STUCK);
        return NO_PAUSE;
    }
    set_state(LINK_RESET);
    // A connection that ended within its start pause (reads or writes that
    // fail at once) is not followed by the next at once: connections start
    // no more often than when each waited out its pause, instead of opening
    // and closing the dongle in a tight loop. The failure's own wake-ups are
    // spent; a quit still ends the wait.
    const uint32_t lasted = platform::tick_count_ms() - connection_started_ms;
    if (lasted >= LINK_START_IO_PAUSE_MS)
        return NO_PAUSE;
    wake_event().reset();
    return quit_was_requested() ? NO_PAUSE : LINK_START_IO_PAUSE_MS - lasted;
}

// Waits for the reader left behind to end: its read comes back when the
// dongle answers again or (with most backends) is unplugged. Its end, an
// arrival and quit wake the thread; the reader joined, the search starts
// again.
uint32_t step_reader_stuck()
{
    if (reader_left_running())
        return WAIT_FOR_EVENT;
    set_state(LINK_RESET);
    return NO_PAUSE;
}

uint32_t step_reset()
{
    device_count = 0;
    selected_device = -1;
    open_retries = 0;
    set_state(LINK_ENUMERATE);
    return NO_PAUSE;
}

// Performs the current state's step; returns how long to wait before the
// next one (WAIT_FOR_EVENT: until something wakes the thread).
uint32_t perform_step()
{
    switch (link_state.load()) {
    case LINK_ENUMERATE: return step_enumerate();
    case LINK_SELECT: return step_select();
    case LINK_OPEN: return step_open();
    case LINK_START_IO: return step_start_io();
    case LINK_BRINGUP_1: return step_bringup(CMD_LINK_START, LINK_BRINGUP_2);
    case LINK_BRINGUP_2: return step_bringup(CMD_LINK_ENABLE, LINK_RUNNING);
    case LINK_RUNNING: return step_running();
    case LINK_TEARDOWN: return step_teardown();
    case LINK_READER_STUCK: return step_reader_stuck();
    case LINK_RESET:
    default: return step_reset();
    }
}

// Waits `ms` (or until woken); true when quit was asked for meanwhile.
bool pause_before_step(uint32_t ms)
{
    if (ms == WAIT_FOR_EVENT)
        wake_event().wait_forever();
    else if (ms > 0)
        wake_event().wait(ms);
    return quit_was_requested();
}

void connection_thread()
{
    set_state(LINK_ENUMERATE);
    post_status_if_changed();
    uint32_t pause = NO_PAUSE;
    for (;;) {
        if (pause_before_step(pause))
            break;
        {
            std::lock_guard<platform::RecursiveLock> guard(link_mutex());
            if (quit_was_requested())
                break;
            pause = perform_step();
        }
        // Every step changes the state at most once; a failed open's reason
        // or the dongles found may change the text without it.
        post_status_if_changed();
    }
    std::lock_guard<platform::RecursiveLock> guard(link_mutex());
    link_set_io_up(false);
    reader_stop();
    writer_stop();
    link_close_device();
    // A reader left earlier that has ended by now is joined here; one still
    // in its read is joined by the next link_start's thread, or ends with
    // the process.
    reader_left_running();
}

}  // namespace

void link_choose_dongle(const DongleChoice& choice)
{
    dongle_choice = choice;
}

int link_start(BeaconReportSink* sink)
{
    link_state = LINK_ENUMERATE;
    device_count = 0;
    selected_device = -1;
    open_retries = 0;
    last_posted_status = UINT32_MAX;
    last_posted_text.clear();
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        quit_requested = false;
    }
    wake_event().reset();
    link_set_report_sink(sink);
    link_set_quitting(false);
    notifier = platform::make_device_notifier();
    notifications = notifier->start([] { wake_event().set(); });
    link_command_queue_start();
    connection.start(connection_thread);
    return 0;
}

unsigned link_get_status()
{
    switch (const int state = link_state.load()) {
    case LINK_RUNNING: return LINK_STATUS_CONNECTED;
    case LINK_ENUMERATE: return LINK_STATUS_ENUMERATING;
    case LINK_SELECT: return LINK_STATUS_SELECTING;
    default: return static_cast<unsigned>(state);
    }
}

void link_shutdown()
{
    // From here on a command ends at once instead of waiting for its answer.
    link_set_quitting(true);
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        quit_requested = true;
    }
    wake_event().set();
    link_command_queue_stop();
    connection.join();
    if (notifier) {
        notifier->stop();
        notifier.reset();
    }
    link_set_report_sink(nullptr);
}

void link_close_device()
{
    // The writer has been joined and the reader joined or left; a left
    // reader holds its own share, so the device closes when it ends.
    if (selected_device != -1 && hid_device_handle)
        hid_device_handle.reset();
}
