// The simulated rf-dongle.
//
// The library defines the hidapi functions the program calls (hid_enumerate,
// hid_free_enumeration, hid_open, hid_set_nonblocking, hid_read, hid_write,
// hid_error, hid_close), so the program's transport runs unchanged over it.
// Link it in place of the system's hidapi.
//
// Reads behave as on the real device: hid_read_timeout waits until a report
// is there, the time is up, or the dongle goes away.
//
// It behaves as the dongle is documented to behave: it takes 65-byte output
// reports (report id 0, 64 stream bytes), reassembles the frames in them
// across reports, acknowledges every valid command frame, and sends its own
// frames as a continuous byte stream in 64-byte input reports padded with
// zeros. Like the kernel it keeps at most SIM_INPUT_QUEUE_REPORTS unread
// input reports and drops (and counts) what does not fit. After both
// bring-up commands it sends one device-information and one
// module-information frame and starts passing on its beacons' reports.
//
// This header is the control surface for tests and the demo. Every function
// is safe from any thread. Nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

constexpr size_t SIM_INPUT_QUEUE_REPORTS = 63;  // as hidraw: a 64-slot ring, one slot kept free

// A simulated beacon in range of a dongle.
struct BeaconSpec {
    uint32_t serial = 0;
    std::array<uint8_t, 8> name{};  // raw bytes; shorter names padded with NUL
    uint8_t kind = 4;               // 3 battery report, 4 interval report
    uint16_t interval_s = 10;       // sending interval it reports (kind 4)
    int8_t tx_level = 0;
    uint8_t battery_tenths = 33;    // battery voltage in tenths of a volt (kind 3)
    int8_t rssi = -60;
    int rssi_noise = 0;             // each report's RSSI drifts by up to +- this
    // How often it reports, in ms. 0: interval_s seconds for an interval
    // beacon, 5000 ms for a battery beacon. Tests use short periods.
    uint32_t period_ms = 0;
    uint32_t first_report_ms = 0;   // delay of its first report after enabling
    bool silent = false;            // out of range: sends nothing
};

// Makes a name array from a byte text (cut to 8 bytes).
std::array<uint8_t, 8> beacon_name(const std::string& bytes);

// How the dongle answers one command code.
struct AckPolicy {
    bool withhold = false;   // never acknowledge
    uint32_t delay_ms = 0;   // acknowledge this long after the frame arrived
    int copies = 1;          // acknowledgement frames sent per command (duplicates)
};

// One frame the dongle received from the program (valid checksum only).
struct ReceivedFrame {
    uint64_t time_ms = 0;           // sim clock, ms since the sim started
    std::vector<uint8_t> payload;   // command code first
};

class Dongle {
public:
    virtual ~Dongle() = default;

    virtual std::wstring serial() const = 0;
    virtual void unplug() = 0;   // reads and writes on open handles fail; not enumerated
    virtual void replug() = 0;   // enumerated again; needs a new open
    virtual bool plugged() const = 0;
    virtual bool open() const = 0;         // a handle is open on it
    virtual int open_count() const = 0;    // successful opens so far
    virtual void fail_opens(int count) = 0;  // the next `count` opens fail; -1: all
    // While set, every open fails as on a hidraw node the user may not use:
    // hid_open returns null with errno EACCES. Enumeration still lists it.
    virtual void deny_permission(bool deny) = 0;
    // While not 0, every open fails as on a hidraw node that is there but
    // cannot be opened now: hid_open returns null with errno `error` (EBUSY:
    // another program holds it exclusively; EIO: the device does not
    // answer). Enumeration still lists it. 0 ends it.
    virtual void fail_opens_with(int error) = 0;
    virtual int open_attempts() const = 0;  // hid_open calls that reached it, failed ones included
    virtual bool enabled() const = 0;      // both bring-up commands acknowledged

    // A configure command changes its beacon on arrival, acknowledged or not.
    virtual void set_ack_policy(uint8_t command, AckPolicy policy) = 0;
    virtual void set_info_frames(bool send) = 0;  // default: send after bring-up
    // Texts of the information frames; "1.27" and "12A3456" until set.
    virtual void set_firmware_texts(const std::string& device, const std::string& module) = 0;
    virtual void set_write_stall_ms(uint32_t ms) = 0;  // each hid_write blocks this long
    // Each hid_write takes at most this many bytes of the report (the report
    // id counted) and returns that count; 0: the whole report. As a device
    // that accepts part of a report: the dongle gets a cut stream.
    virtual void set_write_limit(size_t bytes) = 0;
    // While set, the first read on each handle fails (-1, as a read that
    // meets an I/O error right after the open); its later reads and writes
    // work.
    virtual void fail_first_reads(bool fail) = 0;
    // While set, reads on the handle open when it was set do not return:
    // neither their time limit, nor input, an unplug or a close ends them (a
    // backend that ignores the read's timeout). Handles opened later read as
    // usual. Cleared (or sim::reset), the held reads go on as usual.
    // reads_held(): how many are held now.
    virtual void hold_reads(bool hold) = 0;
    virtual int reads_held() const = 0;
    virtual int writes_stalled() const = 0;  // hid_write calls blocked by the stall right now

    virtual void add_beacon(const BeaconSpec& beacon) = 0;
    virtual void remove_beacon(uint32_t serial) = 0;
    virtual void set_beacon_silent(uint32_t serial, bool silent) = 0;
    virtual bool beacon(uint32_t serial, BeaconSpec* out) const = 0;  // current settings
    // Passes on one report of that beacon at once, silent or not, as long as
    // a handle is open on the dongle.
    virtual void send_report_now(uint32_t serial) = 0;

    // Into the input stream of the open handle (lost while none is open, as
    // with a real device that nobody has opened); one flush each.
    virtual void inject_bytes(const std::vector<uint8_t>& bytes) = 0;
    virtual void inject_frame(const std::vector<uint8_t>& payload) = 0;  // framed, valid checksum

    virtual std::vector<ReceivedFrame> received_frames() const = 0;
    // The output reports exactly as hid_write got them (report id first).
    virtual std::vector<std::vector<uint8_t>> received_reports() const = 0;
    virtual void clear_received_frames() = 0;  // clears the reports too
    // As a real hidapi, each open handle holds a descriptor on the device's
    // node, numbered as open(2) numbers it (the lowest free one). A program
    // started with standard output closed, say, gets its dongle's node as
    // descriptor 1; whatever it then writes to "standard output" reaches the
    // device. These are the bytes that reached it so, not through
    // hid_write, as far as the handles that wrote them are closed. Where
    // the system has no such descriptors (Windows) always empty.
    virtual std::vector<uint8_t> stray_bytes() const = 0;
    virtual uint64_t dropped_reports() const = 0;  // input reports lost to a full queue
    virtual uint64_t reports_sent() const = 0;     // beacon report frames put in the input stream
    virtual size_t input_reports_waiting() const = 0;  // unread input reports
    // Acknowledgements that an AckPolicy's delay still holds back.
    virtual size_t acks_pending() const = 0;
};

// Plugs in a new dongle with this serial number; enumeration lists dongles
// in the order they were plugged in. Like replug(), it raises a device
// arrival through the platform's notifier test hook, as the system tells a
// program of a device plugged in.
std::shared_ptr<Dongle> plug(const std::wstring& serial = L"SIM-0001");

// hid_enumerate calls so far (any caller), to tell a program that waits for
// notifications from one that looks again and again.
uint64_t enumerations();

// Removes every dongle (unplugged, forgotten). For test fixtures.
void reset();

// Milliseconds on the sim clock.
uint64_t now_ms();

// Kernel thread ids, for measurements that tell the simulated dongle's own
// cost from the program's: the sim's worker thread (named "sim-dongle"), and
// the program threads that last called hid_open, hid_read and hid_write.
// 0 where none has yet, and where the system has no thread ids.
struct ThreadIds {
    long worker = 0;
    long opener = 0;
    long reader = 0;
    long writer = 0;
};
ThreadIds thread_ids();

}  // namespace sim
