// hidapi's functions over the simulated dongles. Linked in place of the
// system's hidapi, so the program's transport runs unchanged.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <thread>

#include "sim/sim_core.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using sim::detail::core;
using sim::detail::current_thread_id;
using sim::detail::DongleImpl;

namespace {

// The texts are literals, so a handle or core() can keep a bare pointer to one and hid_error can
// return it without a copy; it stays valid after the lock is released.
constexpr const wchar_t* SIM_ERROR_GONE = L"The device has been disconnected";
constexpr const wchar_t* SIM_ERROR_NOT_FOUND = L"No matching device could be opened";
constexpr const wchar_t* SIM_ERROR_PERMISSION = L"Failed to open a device: Permission denied";
constexpr const wchar_t* SIM_ERROR_OPEN_FAILED = L"Failed to open a device";
constexpr const wchar_t* SIM_ERROR_REPORT_ID = L"Unknown report id";
constexpr const wchar_t* SIM_ERROR_IO = L"Input/output error";
constexpr const wchar_t* SIM_MANUFACTURER = L"Simulated";
constexpr const wchar_t* SIM_PRODUCT = L"rf-dongle";

// Zero in either argument matches anything, as in hidapi: (0, 0) accepts the dongle, while a
// non-zero number must equal the dongle's own.
bool matches(unsigned short vendor_id, unsigned short product_id)
{
    return (vendor_id == 0 || vendor_id == DONGLE_VENDOR_ID) &&
           (product_id == 0 || product_id == DONGLE_PRODUCT_ID);
}

// Copies size() + 1 characters to take the terminator along: a nine-letter text fills ten. The
// caller owns the array; hid_free_enumeration releases it with delete[], so the two must change
// together.
wchar_t* copy_wide(const std::wstring& text)
{
    auto* out = new wchar_t[text.size() + 1];
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* copy_narrow(const std::string& text)
{
    auto* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// With Core::mutex held: the handle still speaks for a plugged, open dongle.
bool live_locked(const hid_device* dev)
{
    // The pointer is tested before the dongle is asked, because hid_close empties it. The session
    // is the number open_locked received for this handle, so the dongle judges this particular
    // opening.
    return !dev->closed && dev->dongle && dev->dongle->live_locked(dev->session);
}

// The node's descriptor: one end of a socket pair, which takes the lowest
// free number as open(2) would; the sim keeps the other end. Both never
// block: a stray writer meets a full buffer as EAGAIN rather than hanging.
void open_node_locked(hid_device* dev)
{
#ifndef _WIN32
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // The smaller number becomes the node, whichever end it is: ends 7 and 5 give node 5 and peer
    // 7.
    dev->node_fd = std::min(ends[0], ends[1]);
    dev->peer_fd = std::max(ends[0], ends[1]);
#else
    (void)dev;
#endif
}

void close_node_locked(hid_device* dev)
{
#ifndef _WIN32
    if (dev->node_fd < 0)
        return;
    // Closed before the draining starts: read then returns the bytes still buffered and after them
    // 0 for the end of the stream. Should a duplicate keep this end open, the empty non-blocking
    // socket gives -1 instead, and the loop ends just the same.
    close(dev->node_fd);
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = read(dev->peer_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        if (dev->dongle)
            dev->dongle->take_stray_bytes_locked(buffer, static_cast<size_t>(got));
    }
    close(dev->peer_fd);
    // Marks the pair as gone, so another call returns at the first test and cannot close numbers
    // that have since been given to other files.
    dev->node_fd = dev->peer_fd = -1;
#else
    (void)dev;
#endif
}

// Called with Core::mutex held. On failure there is no handle to carry the message, so it goes to
// core().last_open_error, where hid_error(nullptr) finds it, and errno gets the dongle's code. On
// success the new handle holds a share of the dongle and the session that later calls are checked
// against.
hid_device* open_locked(const std::shared_ptr<DongleImpl>& dongle)
{
    uint64_t session = 0;
    int error = 0;
    if (!dongle->open_locked(&session, &error)) {
        // As hidapi leaves it from open(2): the node's permissions, gone, or
        // the device's own failure.
        core().last_open_error = error == EACCES   ? SIM_ERROR_PERMISSION
                                 : error == ENOENT ? SIM_ERROR_NOT_FOUND
                                                   : SIM_ERROR_OPEN_FAILED;
        errno = error;
        return nullptr;
    }
    auto* dev = new hid_device;
    dev->dongle = dongle;
    dev->session = session;
    open_node_locked(dev);
    core().last_open_error = nullptr;
    return dev;
}

// Cuts a long text to fit and still reports success: with maxlen 4, "Simulated" becomes "Sim" and
// the terminator. Only a null or zero-sized buffer fails.
int copy_string(const std::wstring& text, wchar_t* string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    const size_t n = std::min(text.size(), maxlen - 1);
    std::wmemcpy(string, text.c_str(), n);
    string[n] = 0;
    return 0;
}

// With Core::mutex held: waits while the dongle holds its reads. The
// dongle is kept by a share of its own, as a close may let go of it meanwhile.
void wait_while_held(std::unique_lock<std::mutex>& lock, hid_device* dev)
{
    const std::shared_ptr<DongleImpl> dongle = dev->dongle;
    const uint64_t session = dev->session;
    if (!dongle || !dongle->holds_reads_locked(session))
        return;
    dongle->count_held_read_locked(1);
    // The wait releases the mutex, so other calls, hid_close among them, go on meanwhile. It has
    // no time limit: a read given 100 ms and held for 2 s starts counting its 100 ms only
    // afterwards.
    core().input_arrived.wait(lock, [&] { return !dongle->holds_reads_locked(session); });
    dongle->count_held_read_locked(-1);
}

// Reads one input report, waiting up to `milliseconds` (-1: for ever).
int read_report(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (!dev || !data)
        return -1;
    std::unique_lock<std::mutex> lock(core().mutex);
    // The post-increment compares the count from before this read, so just the handle's first read
    // can fail here, and it does so before any waiting.
    if (dev->reads++ == 0 && dev->dongle && dev->dongle->fails_first_reads_locked()) {
        dev->error = SIM_ERROR_IO;
        return -1;
    }
    wait_while_held(lock, dev);
    std::array<uint8_t, HID_REPORT_DATA> report{};
    // Losing the dongle also ends the wait. The order protects the second half: after a close
    // dev->dongle is empty, and live_locked is false by then.
    const auto ready = [&] { return !live_locked(dev) || dev->dongle->input_reports_waiting_locked(); };
    if (milliseconds < 0)
        core().input_arrived.wait(lock, ready);
    else if (milliseconds > 0)
        core().input_arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    // Tested again after the waits, as the mutex was free during them. It comes before the queue
    // is looked at, so a handle that is no longer live reports the error even if input is waiting.
    if (!live_locked(dev)) {
        dev->error = SIM_ERROR_GONE;
        return -1;
    }
    // No report by now means the time ran out, or that zero milliseconds asked for no wait; 0
    // tells the caller so, apart from the -1 of an error.
    if (!dev->dongle->pop_input_report_locked(&report))
        return 0;
    // A smaller buffer gets only the front of the report, and a larger one is left untouched past
    // HID_REPORT_DATA bytes. The result is the number of bytes copied.
    const size_t n = std::min(length, HID_REPORT_DATA);
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    // Nothing is torn down here: open handles and plugged dongles stay as they are.
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                   unsigned short product_id)
{
    ++core().enumerations;
    if (!matches(vendor_id, product_id))
        return nullptr;
    std::lock_guard<std::mutex> lock(core().mutex);
    hid_device_info* first = nullptr;
    // Points at the link to fill next, first the head and then each node's next, so the list keeps
    // the order of core().dongles without a special case for the first node.
    hid_device_info** tail = &first;
    for (const auto& dongle : core().dongles) {
        if (!dongle->plugged_locked())
            continue;
        // The braces zero the node, so the last one's next is null and ends the list.
        auto* node = new hid_device_info{};
        node->path = copy_narrow(dongle->path_locked());
        node->vendor_id = DONGLE_VENDOR_ID;
        node->product_id = DONGLE_PRODUCT_ID;
        node->serial_number = copy_wide(dongle->serial_locked());
        node->release_number = 0x0100;
        node->manufacturer_string = copy_wide(SIM_MANUFACTURER);
        node->product_string = copy_wide(SIM_PRODUCT);
        node->bus_type = HID_API_BUS_USB;
        *tail = node;
        tail = &node->next;
    }
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        // Read before the node is deleted. A null list, as hid_enumerate returns when nothing
        // matches, skips the loop.
        hid_device_info* next = devs->next;
        delete[] devs->path;
        delete[] devs->serial_number;
        delete[] devs->manufacturer_string;
        delete[] devs->product_string;
        delete devs;
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    core().opener_tid.store(current_thread_id());
    std::lock_guard<std::mutex> lock(core().mutex);
    if (matches(vendor_id, product_id)) {
        for (const auto& dongle : core().dongles) {
            if (!dongle->plugged_locked())
                continue;
            // Without a serial number the first plugged dongle is taken.
            if (serial_number && dongle->serial_locked() != serial_number)
                continue;
            // The first match decides: if it refuses to open, its error is returned and no further
            // dongle is tried.
            return open_locked(dongle);
        }
    }
    core().last_open_error = SIM_ERROR_NOT_FOUND;
    errno = ENOENT;
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    core().opener_tid.store(current_thread_id());
    std::lock_guard<std::mutex> lock(core().mutex);
    for (const auto& dongle : core().dongles)
        if (path && dongle->plugged_locked() && dongle->path_locked() == path)
            return open_locked(dongle);
    core().last_open_error = SIM_ERROR_NOT_FOUND;
    errno = ENOENT;
    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (!dev)
        return -1;
    std::lock_guard<std::mutex> lock(core().mutex);
    // Consulted by hid_read alone; hid_read_timeout goes by its own argument.
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (!dev || !data || length == 0)
        return -1;
    core().writer_tid.store(current_thread_id());
    uint32_t stall = 0;
    size_t limit = 0;
    // A share of its own, because hid_close may empty dev->dongle during the sleep and the stall
    // must still be taken back on the same dongle.
    std::shared_ptr<DongleImpl> stalled;  // counted while the write is held up
    {
        std::lock_guard<std::mutex> lock(core().mutex);
        if (dev->dongle) {
            stall = dev->dongle->write_stall_locked();
            limit = dev->dongle->write_limit_locked();
        }
        if (stall > 0) {
            stalled = dev->dongle;
            stalled->note_write_stalled_locked(true);
        }
    }
    // Sleeps without the mutex, so reads, closes and other handles are not held up by a stalled
    // write.
    if (stall > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));

    std::lock_guard<std::mutex> lock(core().mutex);
    if (stalled)
        stalled->note_write_stalled_locked(false);
    // Checked after the stall, not before: a dongle closed or unplugged during the sleep makes
    // this write fail.
    if (!live_locked(dev)) {
        dev->error = SIM_ERROR_GONE;
        return -1;
    }
    // The first byte is the report number, and only 0 is accepted. It is still part of the data
    // passed on and of the count returned.
    if (data[0] != 0) {
        dev->error = SIM_ERROR_REPORT_ID;
        return -1;
    }
    // A limit above 0 produces a short write: limit 10 with length 65 passes on 10 bytes and
    // returns 10. Zero means no limit.
    const size_t taken = limit > 0 ? std::min(limit, length) : length;
    dev->dongle->take_output_report_locked(data, taken);
    return static_cast<int>(taken);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds)
{
    core().reader_tid.store(current_thread_id());
    return read_report(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    if (!dev)
        return -1;
    core().reader_tid.store(current_thread_id());
    bool nonblocking;
    {
        // The flag is copied and the mutex released at once, since read_report locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(core().mutex);
        nonblocking = dev->nonblocking;
    }
    return read_report(dev, data, length, nonblocking ? 0 : -1);
}

// The handle is not freed at once: a read or write through it after the
// close then fails instead of touching freed memory. sim::reset() frees it.
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lock(core().mutex);
    // A second close stops here, so the handle is not put into closed_handles twice.
    if (dev->closed)
        return;
    // Must come before the dongle is let go: the bytes left in the socket are handed to it through
    // dev->dongle.
    close_node_locked(dev);
    if (dev->dongle)
        dev->dongle->close_locked(dev->session);
    dev->dongle.reset();
    dev->closed = true;
    dev->error = SIM_ERROR_GONE;
    core().closed_handles.push_back(dev);
    // Wakes readers waiting on this handle; they find it no longer live and return -1 instead of
    // sitting out their time.
    core().input_arrived.notify_all();
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copy_string(SIM_MANUFACTURER, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev ? copy_string(SIM_PRODUCT, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (!dev)
        return -1;
    std::lock_guard<std::mutex> lock(core().mutex);
    // The serial number comes from the dongle, so a closed handle fails here, while the
    // manufacturer and product texts are constants and still work.
    if (!dev->dongle) {
        dev->error = SIM_ERROR_GONE;
        return -1;
    }
    return copy_string(dev->dongle->serial_locked(), string, maxlen);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    // Without a handle the question is about the last open: the text of its failure, or null once
    // an open has succeeded.
    if (!dev)
        return core().last_open_error;
    return dev->error;
}

}  // extern "C"
