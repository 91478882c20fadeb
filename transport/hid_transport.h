// The USB HID transport: the dongle's device handle and the two steps that
// move stream bytes through 64-byte HID reports.
//
// Error contract: nothing throws. A failed hid_read or hid_write is not
// retried; it is recorded on the connection (HidConnection::failed), and the
// reader or writer thread tells the connection manager at once. A write that
// takes fewer bytes than the whole report counts as failed: the dongle got a
// cut frame and no resend can mend the stream. hidapi's own
// hid_error is not consulted: some builds return a text even when nothing
// failed.
//
// Threads: hidapi allows one thread to wait in hid_read_timeout while another
// calls the handle's other functions, but nothing more; so reads run without
// device_io_mutex on the reader thread alone, and every other call on an
// open handle (writes) runs under device_io_mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/dongle_usb.h"

// hidapi's device handle (its hid_device), named here only: the layers above
// hold a dongle as a HidConnection and never read hidapi's header, which only
// the transport's own sources include.
struct hid_device_;

// One opened dongle. Closed (hid_close) when the last owner lets go, so a
// reader or writer thread that still holds it can never use a closed handle.
class HidConnection {
public:
    explicit HidConnection(hid_device_* device) : device_(device) {}
    ~HidConnection();
    HidConnection(const HidConnection&) = delete;
    HidConnection& operator=(const HidConnection&) = delete;

    hid_device_* device() const { return device_; }
    bool failed() const { return failed_.load(); }
    void record_failure() { failed_.store(true); }

private:
    hid_device_* device_;
    std::atomic<bool> failed_{false};
};

using HidConnectionPtr = std::shared_ptr<HidConnection>;

// Opens the dongle with this serial number.
// Null when it cannot be opened; usb_last_open_result() then tells
// why.
HidConnectionPtr usb_connection_open(unsigned short vendor_id, unsigned short product_id,
                                     const wchar_t* serial_number);
// Opens the dongle at this device path (/dev/hidrawN): the one way to tell
// apart two dongles that carry the same serial number. Null as above.
HidConnectionPtr usb_connection_open_path(const char* path);

// How the last open went, for telling the user what to do. hid_open leaves
// the reason of a failed open(2) in errno: EACCES or EPERM mean the device
// is there but this user may not use its node (no udev rule); ENOENT, ENODEV
// or ENXIO that its node is not there (it went away after it was listed, or
// a system without a udev daemon lists it without making its node); anything else (EBUSY, EIO,
// ...) that it is there but cannot be used now.
enum class UsbOpenResult : int {
    NOTHING_TO_OPEN,  // no attempt since usb_note_nothing_to_open
    OPENED,
    NOT_PERMITTED,
    GONE,
    FAILED,
};

// Any thread; lock-free.
UsbOpenResult usb_last_open_result();

// The system's words for why the last open FAILED or found its node GONE
// (strerror of its errno; empty where the system left no reason, and after
// any other result). Any
// thread; takes a leaf lock.
std::string usb_last_open_failure();

// Enumeration found no dongle: an earlier open's result no longer applies.
void usb_note_nothing_to_open();

// Where the read step delivers the bytes it read.
class ByteFeed {
public:
    virtual void feed(const uint8_t* bytes, size_t count) = 0;

protected:
    ~ByteFeed() = default;
};

// How long one read waits for a report: short enough that a reader told to
// stop ends soon, long enough that an idle reader hardly ever wakes.
constexpr int HID_READ_WAIT_MS = 700;
// The most reports one step takes before its owner looks at its stop flag
// again: more than the kernel keeps for us (63), so a full queue is emptied
// in one step, while a device that never runs dry cannot keep the reader
// from its stop checks.
constexpr size_t HID_READ_BURST_REPORTS = 128;

// Reads at most one input report, waiting up to `wait_ms` for it (0: only
// what is already waiting). Not under device_io_mutex: call it from the
// connection's one reader thread only. `buffer` takes HID_REPORT_DATA bytes;
// `*count` becomes HID_REPORT_DATA when a report was read and 0 otherwise.
// Returns hid_read_timeout's result (-1 on failure, which is also recorded on
// the connection).
int usb_read_report(HidConnection& conn, uint8_t* buffer, size_t* count, int wait_ms);

// The reader's step: waits up to `wait_ms` for a report, then feeds it and
// every further report already waiting (at most HID_READ_BURST_REPORTS in
// all), each report's bytes in order and the reports in the order the device
// gave them. Returns the number of reports fed (0 when none came in time), or
// -1 when a read failed.
int usb_read_step(HidConnection& conn, ByteFeed& feed, int wait_ms);

// The writer's step: under device_io_mutex sends the frame waiting in the
// write slot as 65-byte output reports (report id 0, zero padded) and empties
// the slot. Stops at the first failed write, a short one included. Returns
// the last hid_write result (-1 on failure), 0 when nothing was waiting.
int usb_write_step(HidConnection& conn);

// Splits a frame into output reports; `send` gets each 65-byte report.
// Exposed for tests: a frame of L bytes gives ceil(L / 64) reports.
template <typename Send>
int usb_pack_reports(const uint8_t* frame, size_t length, Send send)
{
    uint8_t report[HID_REPORT_SIZE] = {};
    size_t fill = 0;
    int result = 0;
    for (size_t i = 0; i < length; ++i) {
        report[1 + fill++] = frame[i];
        if (fill == HID_REPORT_DATA) {
            result = send(report);
            if (result < 0)
                return result;
            for (auto& b : report)
                b = 0;
            fill = 0;
        }
    }
    if (fill > 0)
        result = send(report);
    return result;
}
