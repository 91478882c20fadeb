#include "transport/hid_transport.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <hidapi.h>

#include "transport/io_threads.h"

HidConnection::~HidConnection()
{
    if (device_)
        hid_close(device_);
}

namespace {

std::atomic<int> last_open_result{static_cast<int>(UsbOpenResult::NOTHING_TO_OPEN)};

// The reason of the last FAILED open; a leaf lock guards it.
std::mutex open_failure_mutex;
std::string open_failure;

void record_open_result(UsbOpenResult result, const std::string& reason = std::string())
{
    {
        std::lock_guard<std::mutex> guard(open_failure_mutex);
        open_failure = reason;
    }
    last_open_result.store(static_cast<int>(result));
}

UsbOpenResult classify_open_error(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return UsbOpenResult::NOT_PERMITTED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return UsbOpenResult::GONE;
    default: return UsbOpenResult::FAILED;
    }
}

}  // namespace

UsbOpenResult usb_last_open_result()
{
    return static_cast<UsbOpenResult>(last_open_result.load());
}

std::string usb_last_open_failure()
{
    std::lock_guard<std::mutex> guard(open_failure_mutex);
    return open_failure;
}

void usb_note_nothing_to_open()
{
    record_open_result(UsbOpenResult::NOTHING_TO_OPEN);
}

namespace {

// hid_open and hid_open_path leave the reason of a failed open(2) in errno.
HidConnectionPtr connection_from_open(hid_device* device)
{
    if (!device) {
        // Read at once: anything called after the open may change errno.
        const int error = errno;
        const UsbOpenResult result = classify_open_error(error);
        const bool named = result == UsbOpenResult::FAILED || result == UsbOpenResult::GONE;
        record_open_result(result, named && error != 0 ? std::strerror(error) : "");
        return nullptr;
    }
    record_open_result(UsbOpenResult::OPENED);
    return std::make_shared<HidConnection>(device);
}

}  // namespace

HidConnectionPtr usb_connection_open(unsigned short vendor_id, unsigned short product_id,
                                     const wchar_t* serial_number)
{
    errno = 0;
    return connection_from_open(hid_open(vendor_id, product_id, serial_number));
}

HidConnectionPtr usb_connection_open_path(const char* path)
{
    errno = 0;
    return connection_from_open(hid_open_path(path));
}

int usb_read_report(HidConnection& conn, uint8_t* buffer, size_t* count, int wait_ms)
{
    uint8_t report[HID_REPORT_SIZE] = {};
    const int result = hid_read_timeout(conn.device(), report, HID_REPORT_SIZE, wait_ms);
    if (result < 0)
        conn.record_failure();
    if (result > 0) {
        for (size_t i = 0; i < HID_REPORT_DATA; ++i)
            buffer[i] = report[i];
        *count = HID_REPORT_DATA;
    } else {
        *count = 0;
    }
    return result;
}

int usb_read_step(HidConnection& conn, ByteFeed& feed, int wait_ms)
{
    // The kernel drops what does not fit its queue: take everything waiting
    // before waiting again, so a full-speed device is never left behind.
    int fed = 0;
    for (size_t n = 0; n < HID_READ_BURST_REPORTS; ++n) {
        uint8_t data[HID_REPORT_DATA];
        size_t count = 0;
        if (usb_read_report(conn, data, &count, n == 0 ? wait_ms : 0) < 0)
            return -1;
        if (count == 0)
            break;
        feed.feed(data, count);
        ++fed;
    }
    return fed;
}

int usb_write_step(HidConnection& conn)
{
    std::lock_guard<platform::Lock> guard(device_io_mutex());
    uint8_t frame[WRITE_SLOT_SIZE];
    const size_t length = write_slot_take_locked(frame);
    return usb_pack_reports(frame, length, [&conn](const uint8_t* report) {
        const int result = hid_write(conn.device(), report, HID_REPORT_SIZE);
        // hidapi counts the report id byte: every backend answers a whole
        // report with HID_REPORT_SIZE.
        if (result < static_cast<int>(HID_REPORT_SIZE)) {
            conn.record_failure();
            return -1;
        }
        return result;
    });
}
