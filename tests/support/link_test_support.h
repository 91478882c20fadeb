// Helpers shared by the link tests: a sink that records beacon reports, a
// trace of the statuses the link posts, polling waits and a hand-made frame
// builder.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "link/link.h"
#include "platform/device_notifier.h"
#include "sim/sim.h"
#include "report_bytes.h"
#include "transport/dongle_usb.h"

namespace link_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Built here by hand so that the tests do not lean on link_build_frame.
inline Bytes frame_of(const Bytes& payload)
{
    unsigned sum = 0;
    for (uint8_t b : payload)
        sum += b;
    // Byte by byte into reserved room: GCC 12 at -O3 takes an insert into a
    // vector that was built from a two-byte list for a write past its end
    // (a false -Warray-bounds).
    Bytes frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(0xBE);
    frame.push_back(static_cast<uint8_t>(payload.size()));
    for (uint8_t b : payload)
        frame.push_back(b);
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0x7F));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    return frame;
}

// The configure commands the dongle received, in order, as their payloads.
inline std::vector<Bytes> configure_frames(const sim::Dongle& dongle)
{
    std::vector<Bytes> frames;
    for (const sim::ReceivedFrame& frame : dongle.received_frames())
        if (!frame.payload.empty() && frame.payload[0] == CMD_CONFIGURE_BEACON)
            frames.push_back(frame.payload);
    return frames;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Interval report frames ("FLOOD") of the beacons `first` .. `first` +
// `count` - 1 in turn, more input reports' worth than the simulated
// dongle's queue holds twice over. Handed to the dongle in one go
// (inject_bytes), they overflow its queue however quick the reader is.
inline Bytes overflowing_report_burst(uint32_t first, uint32_t count)
{
    Bytes burst;
    for (uint32_t i = 0; burst.size() <= 2 * sim::SIM_INPUT_QUEUE_REPORTS * HID_REPORT_DATA; ++i) {
        const report_bytes::Report report = report_bytes::interval_report(first + i % count, "FLOOD", 10, 0, -60);
        Bytes payload{FRAME_BEACON_REPORT};
        payload.insert(payload.end(), report.begin(), report.end());
        const Bytes frame = frame_of(payload);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    return burst;
}

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls `pred` every 5 ms; false when `ms` ran out first.
template <typename Pred>
bool wait_until(Pred pred, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records every report, from whichever thread it comes. After close() any
// further report counts as late.
class RecordingSink final : public BeaconReportSink {
public:
    void PostLinkStatus(unsigned status) override;

    void PostBeaconReport(const uint8_t* report) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.emplace_back(report, report + BEACON_REPORT_SIZE);
        if (closed_)
            ++late_;
    }

    std::vector<Bytes> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }

    size_t count_of(const Bytes& report) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Bytes& r : reports_)
            n += r == report;
        return n;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }

    size_t late() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return late_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Bytes> reports_;
    bool closed_ = false;
    size_t late_ = 0;
};

// The sequence of distinct statuses the link posts (to a RecordingSink) from
// the moment the trace is made, starting with the status at that moment.
class StatusTrace {
public:
    StatusTrace()
    {
        std::lock_guard<std::mutex> guard(registry_mutex());
        values_.push_back(link_get_status());
        registry().push_back(this);
    }
    ~StatusTrace()
    {
        std::lock_guard<std::mutex> guard(registry_mutex());
        auto& list = registry();
        list.erase(std::find(list.begin(), list.end(), this));
    }
    StatusTrace(const StatusTrace&) = delete;
    StatusTrace& operator=(const StatusTrace&) = delete;

    // Called by the sink, on the link's connection thread.
    static void post(unsigned status)
    {
        std::lock_guard<std::mutex> guard(registry_mutex());
        for (StatusTrace* t : registry()) {
            std::lock_guard<std::mutex> lock(t->mutex_);
            if (t->values_.back() != status)
                t->values_.push_back(status);
        }
    }

    std::vector<unsigned> values() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.size();
    }

    // True when `wanted` occurs in order (not necessarily adjacent) among the
    // values recorded from position `from` on.
    bool saw_in_order(const std::vector<unsigned>& wanted, size_t from = 0) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t next = 0;
        for (size_t i = from; i < values_.size() && next < wanted.size(); ++i)
            if (values_[i] == wanted[next])
                ++next;
        return next == wanted.size();
    }

private:
    static std::mutex& registry_mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<StatusTrace*>& registry()
    {
        static std::vector<StatusTrace*> list;
        return list;
    }

    mutable std::mutex mutex_;
    std::vector<unsigned> values_;
};

inline void RecordingSink::PostLinkStatus(unsigned status)
{
    StatusTrace::post(status);
}

// Whether the udev notifier takes a udev daemon to be running, whatever this
// machine runs: for its lifetime the notifier's control path is a file that
// exists, or one that does not.
class UdevDaemon {
public:
    enum Presence { RUNS, ABSENT };

    explicit UdevDaemon(Presence presence)
        : path_(std::filesystem::temp_directory_path() /
                ("morv-test-udev-control-" + std::to_string(::getpid())))
    {
        std::filesystem::remove(path_);
        if (presence == RUNS)
            std::ofstream(path_).put('\n');
        platform::set_udev_control_path(path_.string());
    }
    ~UdevDaemon()
    {
        platform::set_udev_control_path("");
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    UdevDaemon(const UdevDaemon&) = delete;
    UdevDaemon& operator=(const UdevDaemon&) = delete;

private:
    std::filesystem::path path_;
};

// The beacon of the example reports (serial 1234, "BEACON01", interval 60 s
// or 3.3 V, RSSI -59) as a simulated beacon that reports every `period_ms`,
// first `first_report_ms` after the dongle is enabled.
inline sim::BeaconSpec example_beacon(uint8_t kind, uint32_t period_ms, uint32_t first_report_ms = 0)
{
    sim::BeaconSpec b;
    b.serial = 1234;
    b.name = sim::beacon_name("BEACON01");
    b.kind = kind;
    b.tx_level = kind == 3 ? -5 : 0;
    b.interval_s = 60;
    b.battery_tenths = 33;
    b.rssi = -59;
    b.period_ms = period_ms;
    b.first_report_ms = first_report_ms;
    return b;
}

}  // namespace link_test
