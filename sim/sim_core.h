// Inside of the simulated dongle, shared by the control surface (sim.cpp)
// and the hidapi functions (hidapi_sim.cpp). Not for tests or the program.
//
// One process-wide lock (Core::mutex) guards every dongle, every handle's
// error record and the dongle list. It is a leaf: nothing of the program is
// ever called while it is held, so it cannot take part in a lock cycle.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <hidapi.h>

#include "core/protocol/protocol.h"
#include "transport/dongle_usb.h"
#include "sim/sim.h"

namespace sim::detail {

using Clock = std::chrono::steady_clock;

class DongleImpl;

// The background thread that sends delayed acknowledgements and beacon
// reports. Owned by Core::worker; the thread keeps its own share so that
// reset() can let go while it ends.
struct Worker {
    bool stop = false;  // guarded by Core::mutex
    std::thread thread;
};

// Process-lifetime state (created on first use, never destroyed, so a
// program thread that outlives main's objects still finds it).
struct Core {
    std::mutex mutex;
    std::condition_variable schedule_changed;  // wakes the worker
    std::condition_variable input_arrived;     // wakes blocking reads
    std::vector<std::shared_ptr<DongleImpl>> dongles;  // plug order
    std::shared_ptr<Worker> worker;
    std::vector<hid_device*> closed_handles;  // kept until reset(), see hid_close
    const wchar_t* last_open_error = nullptr;
    uint64_t next_dongle_id = 1;
    std::minstd_rand random{12345};
    // sim::thread_ids(); written without the mutex by the threads themselves.
    std::atomic<long> worker_tid{0};
    std::atomic<long> opener_tid{0};
    std::atomic<long> reader_tid{0};
    std::atomic<long> writer_tid{0};
    std::atomic<uint64_t> enumerations{0};  // hid_enumerate calls
    // The worker tells readers of new input once its tick is done (both
    // guarded by mutex).
    bool defer_input_news = false;
    bool input_news = false;
};

Core& core();

// The calling thread's kernel id (0 where there is none).
long current_thread_id();

// Starts the worker if none runs. With Core::mutex held.
void ensure_worker_locked();

class DongleImpl final : public Dongle {
public:
    DongleImpl(std::wstring serial, uint64_t id);

    // ---- Dongle ----
    std::wstring serial() const override;
    void unplug() override;
    void replug() override;
    bool plugged() const override;
    bool open() const override;
    int open_count() const override;
    void fail_opens(int count) override;
    void deny_permission(bool deny) override;
    void fail_opens_with(int error) override;
    int open_attempts() const override;
    bool enabled() const override;
    void set_ack_policy(uint8_t command, AckPolicy policy) override;
    void set_info_frames(bool send) override;
    void set_firmware_texts(const std::string& device, const std::string& module) override;
    void set_write_stall_ms(uint32_t ms) override;
    void set_write_limit(size_t bytes) override;
    void fail_first_reads(bool fail) override;
    void hold_reads(bool hold) override;
    int reads_held() const override;
    int writes_stalled() const override;
    void add_beacon(const BeaconSpec& beacon) override;
    void remove_beacon(uint32_t serial) override;
    void set_beacon_silent(uint32_t serial, bool silent) override;
    bool beacon(uint32_t serial, BeaconSpec* out) const override;
    void send_report_now(uint32_t serial) override;
    void inject_bytes(const std::vector<uint8_t>& bytes) override;
    void inject_frame(const std::vector<uint8_t>& payload) override;
    std::vector<ReceivedFrame> received_frames() const override;
    std::vector<std::vector<uint8_t>> received_reports() const override;
    std::vector<uint8_t> stray_bytes() const override;
    void clear_received_frames() override;
    uint64_t dropped_reports() const override;
    uint64_t reports_sent() const override;
    size_t input_reports_waiting() const override;
    size_t acks_pending() const override;

    // ---- For the hidapi functions; all with Core::mutex held ----
    const std::wstring& serial_locked() const { return serial_; }
    const std::string& path_locked() const { return path_; }
    bool plugged_locked() const { return plugged_; }
    // Opens a new session; false when the open is to fail, with the errno
    // that open(2) would leave in *error.
    bool open_locked(uint64_t* session, int* error);
    void close_locked(uint64_t session);
    bool live_locked(uint64_t session) const { return session_live_ && session == session_; }
    uint32_t write_stall_locked() const { return write_stall_ms_; }
    size_t write_limit_locked() const { return write_limit_; }
    bool fails_first_reads_locked() const { return fail_first_reads_; }
    bool holds_reads_locked(uint64_t session) const { return hold_reads_ && session == held_session_; }
    void count_held_read_locked(int change) { reads_held_ += change; }
    void note_write_stalled_locked(bool stalled) { writes_stalled_ += stalled ? 1 : -1; }
    // Takes one output report's bytes (report id first).
    void take_output_report_locked(const uint8_t* data, size_t length);
    // Bytes written to a handle's node descriptor by other means than hid_write.
    void take_stray_bytes_locked(const uint8_t* data, size_t length);
    bool pop_input_report_locked(std::array<uint8_t, HID_REPORT_DATA>* out);
    bool input_reports_waiting_locked() const { return !input_reports_.empty(); }
    // Sends what is due at `now`; lowers *next_due to this dongle's next event.
    void tick_locked(Clock::time_point now, Clock::time_point* next_due);
    void forget_locked();  // reset(): unplugged for good

private:
    struct BeaconState {
        BeaconSpec settings;
        Clock::time_point next_report;
    };
    struct PendingAck {
        Clock::time_point due;
        uint8_t command;
        int copies;
    };

    void end_session_locked();
    void take_stream_byte_locked(uint8_t byte, Clock::time_point now);
    void take_frame_locked(const std::vector<uint8_t>& payload, Clock::time_point now);
    void apply_configure_locked(const std::vector<uint8_t>& payload);
    void send_acks_locked(uint8_t command, int copies, Clock::time_point now);
    void enable_locked(Clock::time_point now);
    void queue_frame_locked(const uint8_t* payload, size_t length);
    void queue_report_locked(const BeaconSpec& settings);
    void flush_locked();
    BeaconState* find_beacon_locked(uint32_t serial);
    const BeaconState* find_beacon_locked(uint32_t serial) const;

    const std::wstring serial_;
    const std::string path_;
    bool plugged_ = true;
    uint64_t session_ = 0;      // bumped by every open, close and unplug
    bool session_live_ = false; // a handle of the current session is open
    int open_handles_ = 0;      // handles not yet closed, stale ones included
    int open_count_ = 0;
    int fail_opens_ = 0;
    bool permission_denied_ = false;
    int open_error_ = 0;
    int open_attempts_ = 0;
    bool start_acked_ = false;
    bool enabled_ = false;
    std::map<uint8_t, AckPolicy> ack_policies_;
    bool info_frames_ = true;
    std::string device_text_ = "1.27";
    std::string module_text_ = "12A3456";
    uint32_t write_stall_ms_ = 0;
    size_t write_limit_ = 0;
    bool fail_first_reads_ = false;
    bool hold_reads_ = false;
    uint64_t held_session_ = 0;  // whose reads hold_reads_ holds
    int reads_held_ = 0;
    int writes_stalled_ = 0;
    std::vector<BeaconState> beacons_;
    std::vector<PendingAck> pending_acks_;
    std::vector<uint8_t> incoming_;  // the frame being reassembled, start byte first
    std::vector<uint8_t> outgoing_;  // stream bytes not yet packed into reports
    std::deque<std::array<uint8_t, HID_REPORT_DATA>> input_reports_;
    uint64_t dropped_ = 0;
    uint64_t reports_sent_ = 0;
    std::vector<ReceivedFrame> frames_;
    std::vector<std::vector<uint8_t>> reports_;
    std::vector<uint8_t> stray_;
};

}  // namespace sim::detail

// hidapi's opaque handle. Its fields are guarded by Core::mutex.
struct hid_device_ {
    std::shared_ptr<sim::detail::DongleImpl> dongle;
    uint64_t session = 0;
    bool nonblocking = false;
    bool closed = false;
    uint64_t reads = 0;  // read calls so far
    // The device node's descriptor as a real hidapi holds it (the lowest
    // free number at the open), and the sim's end of it: what anything but
    // hid_write writes there reaches the dongle (taken at hid_close).
    int node_fd = -1;
    int peer_fd = -1;
    const wchar_t* error = nullptr;  // a static text once something failed
};
