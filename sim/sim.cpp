// The simulated dongle: its control surface, its behaviour towards the
// program and the worker thread that keeps its timetable.
#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/device_notifier.h"
#include "sim/sim_core.h"

#ifdef __linux__
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace sim::detail {

namespace {

constexpr uint8_t SIM_ACK_FRAME_TYPE = FRAME_ACK;
constexpr size_t SIM_LOG_LIMIT = 4096;               // frames and reports kept for tests
constexpr uint32_t SIM_BATTERY_PERIOD_MS = 5000;     // a battery beacon's own rhythm
// Floor for any report period. With interval_s and period_ms both 0 the computed period would be 0
// and a beacon's next_report could not move past now.
constexpr uint32_t SIM_MIN_PERIOD_MS = 10;
// Longest sleep of the worker. It also bounds the delay when a notification comes while the worker
// is not waiting: the change is then seen at the next pass.
constexpr auto SIM_IDLE_WAKE = std::chrono::milliseconds(50);
constexpr size_t MODULE_INFO_PAYLOAD = 24;           // type byte and 23 bytes
constexpr size_t SIM_SERIAL_TEXT_MAX = 12;

// Zero point of the sim clock. Frame times and now_ms() both count from it, so they can be
// compared directly.
const Clock::time_point sim_epoch = Clock::now();

// An explicit period_ms wins over the kind's default, and the floor comes last: interval_s 10
// gives 10000 ms, while period_ms 3 gives 10 ms.
uint32_t effective_period_ms(const BeaconSpec& settings)
{
    uint32_t period = settings.period_ms;
    if (period == 0)
        period = settings.kind == 3 ? SIM_BATTERY_PERIOD_MS : settings.interval_s * 1000u;
    return std::max(period, SIM_MIN_PERIOD_MS);
}

// Called after a push and with the core's mutex held. The oldest entries go first, so a long run
// keeps its latest 4096.
template <typename T>
void keep_bounded(std::vector<T>& log)
{
    if (log.size() > SIM_LOG_LIMIT)
        log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - SIM_LOG_LIMIT));
}

// Least significant byte first: 300 in two bytes becomes 2C 01. At most 4 bytes may be asked for,
// since shifting a 32-bit value by 32 is undefined.
void put_le(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes up to max bytes plus a closing NUL, so the room needed is max + 1. An empty text still
// adds its NUL.
void append_text(std::vector<uint8_t>& out, const std::string& text, size_t max)
{
    for (size_t i = 0; i < text.size() && i < max; ++i)
        out.push_back(static_cast<uint8_t>(text[i]));
    out.push_back(0);
}

// Runs until reset() sets stop. The thread's lambda holds its own shared_ptr, so the Worker
// outlives its removal from the core.
void worker_body(const std::shared_ptr<Worker>& self)
{
    Core& c = core();
#ifdef __linux__
    // Named so that profiles and per-thread figures can leave it out.
    pthread_setname_np(pthread_self(), "sim-dongle");
#endif
    c.worker_tid.store(current_thread_id());
    // Held through the ticks and released only for the wait and for the readers' wakeup, so a tick
    // sees each dongle in a consistent state.
    std::unique_lock<std::mutex> lock(c.mutex);
    while (!self->stop) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next_due = now + SIM_IDLE_WAKE;
        // While this is set, flush_locked() records news in input_news instead of notifying, so
        // several dongles with input in one pass cause one notification.
        c.defer_input_news = true;
        for (const auto& dongle : c.dongles)
            dongle->tick_locked(now, &next_due);
        c.defer_input_news = false;
        if (c.input_news) {
            // Told with the lock let go, so a woken reader does not at once
            // block on it again: one wakeup per report, as on the device.
            c.input_news = false;
            lock.unlock();
            c.input_arrived.notify_all();
            lock.lock();
        }
        // Woken early by a new beacon, a delayed acknowledgement, an enable or reset(). A spurious
        // wakeup does no harm, as the loop reads the clock again and recomputes next_due.
        c.schedule_changed.wait_until(lock, next_due);
    }
}

}  // namespace

// Created on first use and deliberately not destroyed, so a thread still running while the process
// exits does not meet a dead mutex.
Core& core()
{
    static auto* instance = new Core;
    return *instance;
}

long current_thread_id()
{
#ifdef __linux__
    thread_local const long id = static_cast<long>(syscall(SYS_gettid));
    return id;
#else
    return 0;
#endif
}

// The caller holds the core's mutex, so the new thread blocks at its first lock until the caller
// is done. After reset() has taken the worker away, the next plug() starts a fresh one.
void ensure_worker_locked()
{
    Core& c = core();
    if (c.worker)
        return;
    auto worker = std::make_shared<Worker>();
    worker->thread = std::thread([worker] { worker_body(worker); });
    c.worker = worker;
}

DongleImpl::DongleImpl(std::wstring serial, uint64_t id)
    : serial_(std::move(serial)), path_("sim-dongle-" + std::to_string(id))
{
}

// ---- Control surface -------------------------------------------------------

std::wstring DongleImpl::serial() const
{
    return serial_;
}

// Ends the session and wakes waiting readers so that they look again. The handle count stays as it
// is: open() remains true until the stale handle is closed.
void DongleImpl::unplug()
{
    std::lock_guard<std::mutex> lock(core().mutex);
    plugged_ = false;
    end_session_locked();
    core().input_arrived.notify_all();
}

void DongleImpl::replug()
{
    {
        // The lock ends before the arrival is raised, because a listener may call back into the
        // sim and std::mutex cannot be locked twice by one thread. No session is revived here;
        // that takes open_locked().
        std::lock_guard<std::mutex> lock(core().mutex);
        plugged_ = true;
    }
    platform::raise_device_arrival();
}

bool DongleImpl::plugged() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return plugged_;
}

bool DongleImpl::open() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return open_handles_ > 0;
}

int DongleImpl::open_count() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return open_count_;
}

void DongleImpl::fail_opens(int count)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    fail_opens_ = count;
}

void DongleImpl::deny_permission(bool deny)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    permission_denied_ = deny;
}

void DongleImpl::fail_opens_with(int error)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    open_error_ = error;
}

int DongleImpl::open_attempts() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return open_attempts_;
}

bool DongleImpl::enabled() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return enabled_;
}

// Looked up when a frame arrives, so acknowledgements already waiting keep the delay and copies
// they were queued with.
void DongleImpl::set_ack_policy(uint8_t command, AckPolicy policy)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    ack_policies_[command] = policy;
}

void DongleImpl::set_info_frames(bool send)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    info_frames_ = send;
}

// Read when enable_locked() builds the information frames; a change after bring-up shows at the
// next bring-up.
void DongleImpl::set_firmware_texts(const std::string& device, const std::string& module)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    device_text_ = device;
    module_text_ = module;
}

void DongleImpl::set_write_stall_ms(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    write_stall_ms_ = ms;
}

void DongleImpl::set_write_limit(size_t bytes)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    write_limit_ = bytes;
}

void DongleImpl::fail_first_reads(bool fail)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    fail_first_reads_ = fail;
}

// Ties the hold to the current session number, so handles of later sessions are not caught by it.
// Without a live session the call leaves reads unheld. The notification lets held reads see a
// release.
void DongleImpl::hold_reads(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(core().mutex);
        hold_reads_ = hold && session_live_;
        held_session_ = session_;
    }
    core().input_arrived.notify_all();
}

int DongleImpl::reads_held() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return reads_held_;
}

int DongleImpl::writes_stalled() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return writes_stalled_;
}

// A known serial number has its settings replaced, so there is one entry per serial. The first
// report time set here counts if the dongle is already enabled; otherwise enable_locked() sets it
// anew.
void DongleImpl::add_beacon(const BeaconSpec& beacon)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    const Clock::time_point first = Clock::now() + std::chrono::milliseconds(beacon.first_report_ms);
    if (BeaconState* known = find_beacon_locked(beacon.serial)) {
        known->settings = beacon;
        known->next_report = first;
    } else {
        beacons_.push_back(BeaconState{beacon, first});
    }
    core().schedule_changed.notify_all();
}

void DongleImpl::remove_beacon(uint32_t serial)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    std::erase_if(beacons_, [serial](const BeaconState& b) { return b.settings.serial == serial; });
}

void DongleImpl::set_beacon_silent(uint32_t serial, bool silent)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    if (BeaconState* b = find_beacon_locked(serial))
        b->settings.silent = silent;
}

// With a null out this just tells whether the beacon is known.
bool DongleImpl::beacon(uint32_t serial, BeaconSpec* out) const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    const BeaconState* b = find_beacon_locked(serial);
    if (!b)
        return false;
    if (out)
        *out = b->settings;
    return true;
}

// Works before bring-up too, as it asks for a live session and not for enabled_. The beacon's own
// timetable is left unchanged, so its next regular report still comes when due.
void DongleImpl::send_report_now(uint32_t serial)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    const BeaconState* b = find_beacon_locked(serial);
    if (!b || !session_live_)
        return;
    queue_report_locked(b->settings);
    flush_locked();
}

// The bytes go out unframed and unchecked, which lets a test send broken or partial frames.
void DongleImpl::inject_bytes(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    if (!session_live_)
        return;
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    flush_locked();
}

// An empty or oversized payload is ignored: the frame's length field is a single byte, and the
// receiving side here treats length 0 as no frame.
void DongleImpl::inject_frame(const std::vector<uint8_t>& payload)
{
    std::lock_guard<std::mutex> lock(core().mutex);
    if (!session_live_ || payload.empty() || payload.size() > LINK_MAX_PAYLOAD)
        return;
    queue_frame_locked(payload.data(), payload.size());
    flush_locked();
}

std::vector<ReceivedFrame> DongleImpl::received_frames() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return frames_;
}

std::vector<std::vector<uint8_t>> DongleImpl::received_reports() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return reports_;
}

std::vector<uint8_t> DongleImpl::stray_bytes() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return stray_;
}

void DongleImpl::take_stray_bytes_locked(const uint8_t* data, size_t length)
{
    stray_.insert(stray_.end(), data, data + length);
}

void DongleImpl::clear_received_frames()
{
    std::lock_guard<std::mutex> lock(core().mutex);
    frames_.clear();
    reports_.clear();
}

uint64_t DongleImpl::dropped_reports() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return dropped_;
}

uint64_t DongleImpl::reports_sent() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return reports_sent_;
}

size_t DongleImpl::input_reports_waiting() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return input_reports_.size();
}

size_t DongleImpl::acks_pending() const
{
    std::lock_guard<std::mutex> lock(core().mutex);
    return pending_acks_.size();
}

// ---- Towards the program -------------------------------------------------

bool DongleImpl::open_locked(uint64_t* session, int* error)
{
    // Counted before any check, so refused opens show up in open_attempts().
    ++open_attempts_;
    // The node's permissions are checked before the device is reached.
    *error = !plugged_ ? ENOENT : permission_denied_ ? EACCES : open_error_;
    if (*error != 0)
        return false;
    // Gone by the time it is opened.
    *error = ENOENT;
    if (fail_opens_ < 0)
        return false;
    // Counts down only for opens that got past the plug, permission and open_error_ checks. With 2
    // set, two such opens fail with ENOENT and the third succeeds.
    if (fail_opens_ > 0) {
        --fail_opens_;
        return false;
    }
    *error = 0;
    // A new open starts afresh: a handle still open from before goes stale.
    end_session_locked();
    // The session number was just raised by end_session_locked(), so the number handed to this
    // handle differs from that of earlier ones.
    session_live_ = true;
    ++open_count_;
    ++open_handles_;
    *session = session_;
    return true;
}

// Closing a stale handle lowers the count but must not end the session of a newer one: with two
// handles open, closing the older leaves the newer working.
void DongleImpl::close_locked(uint64_t session)
{
    --open_handles_;
    if (live_locked(session))
        end_session_locked();
}

// Used by reset() before it drops the dongle from the list: the test may still hold a shared_ptr,
// and the object must then behave as unplugged.
void DongleImpl::forget_locked()
{
    plugged_ = false;
    hold_reads_ = false;  // the caller wakes the held reads
    end_session_locked();
}

// Both directions and the bring-up state are wiped, so nothing half received or unread leaks into
// the next session. The logs, beacons and policies survive, so a test can still read them after a
// close.
void DongleImpl::end_session_locked()
{
    ++session_;
    session_live_ = false;
    start_acked_ = false;
    enabled_ = false;
    pending_acks_.clear();
    incoming_.clear();
    outgoing_.clear();
    input_reports_.clear();
}

// Logs the report as it came, then feeds its stream bytes to the parser. Byte 0 is the report id
// and is skipped; a short report simply gives fewer bytes.
void DongleImpl::take_output_report_locked(const uint8_t* data, size_t length)
{
    reports_.emplace_back(data, data + length);
    keep_bounded(reports_);
    const Clock::time_point now = Clock::now();
    const size_t end = std::min(length, HID_REPORT_SIZE);
    for (size_t i = 1; i < end; ++i)
        take_stream_byte_locked(data[i], now);
    // Flushed once for the whole report, so immediate acknowledgements of several frames in it are
    // packed together.
    flush_locked();
}

// Reassembles frames byte by byte: everything outside a frame is skipped,
// everything inside counts, and a frame is judged once its last byte is in.
void DongleImpl::take_stream_byte_locked(uint8_t byte, Clock::time_point now)
{
    if (incoming_.empty()) {
        if (byte == LINK_FRAME_START)
            incoming_.push_back(byte);
        return;
    }
    incoming_.push_back(byte);
    // At least two bytes are present here, since the start byte was stored on an earlier call.
    const size_t payload_length = incoming_[1];
    if (payload_length == 0) {
        incoming_.clear();
        return;
    }
    // The start byte, the length byte and two checksum bytes surround the payload: a payload of 3
    // makes a frame of 7 bytes.
    if (incoming_.size() < payload_length + LINK_FRAME_OVERHEAD)
        return;

    // The dongle's own checksum, written here rather than taken from the
    // link's frame code on purpose: a fault in ours then shows as frames the
    // dongle refuses, instead of agreeing with itself.
    uint32_t sum = 0;
    for (size_t i = 0; i < payload_length; ++i)
        sum += incoming_[2 + i];
    // Most significant byte first, with the top bit of the high byte ignored: 01 2C stands for a
    // sum of 300.
    const uint32_t sent = (static_cast<uint32_t>(incoming_[2 + payload_length] & 0x7F) << 8) |
                          incoming_[3 + payload_length];
    if ((sum & LINK_CHECKSUM_MASK) == sent) {
        std::vector<uint8_t> payload(incoming_.begin() + 2,
                                     incoming_.begin() + 2 + static_cast<long>(payload_length));
        incoming_.clear();
        take_frame_locked(payload, now);
    } else {
        // A bad frame is neither logged nor acknowledged. Its bytes are not searched again for
        // another start byte.
        incoming_.clear();
    }
}

void DongleImpl::take_frame_locked(const std::vector<uint8_t>& payload, Clock::time_point now)
{
    frames_.push_back(ReceivedFrame{
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - sim_epoch).count()),
        payload});
    keep_bounded(frames_);

    const uint8_t command = payload[0];
    // Done before the acknowledgement policy is looked at, so a withheld or delayed
    // acknowledgement does not hold back the change.
    if (command == CMD_CONFIGURE_BEACON)
        apply_configure_locked(payload);

    // A command without a policy gets the default: one acknowledgement, at once.
    const auto found = ack_policies_.find(command);
    const AckPolicy policy = found == ack_policies_.end() ? AckPolicy{} : found->second;
    if (policy.withhold || policy.copies <= 0)
        return;
    if (policy.delay_ms == 0) {
        send_acks_locked(command, policy.copies, now);
        return;
    }
    pending_acks_.push_back(
        PendingAck{now + std::chrono::milliseconds(policy.delay_ms), command, policy.copies});
    // tick_locked() relies on this order. A 500 ms delay queued at 0 and a 100 ms delay queued at
    // 50 are due at 500 and 150, so the second goes first. Equal times keep their arrival order.
    std::stable_sort(pending_acks_.begin(), pending_acks_.end(),
                     [](const PendingAck& a, const PendingAck& b) { return a.due < b.due; });
    // The worker may be asleep until a later time and has to take the new due time into account.
    core().schedule_changed.notify_all();
}

// Name bytes 1..8, interval 9..10 and serial number 11..14 most significant
// byte first, TX level 15. The beacon takes it at once.
void DongleImpl::apply_configure_locked(const std::vector<uint8_t>& payload)
{
    // A payload that is too short changes nothing, yet the frame is still acknowledged like any
    // other.
    if (payload.size() < CONFIG_PAYLOAD_SIZE)
        return;
    const uint32_t serial = (static_cast<uint32_t>(payload[11]) << 24) |
                            (static_cast<uint32_t>(payload[12]) << 16) |
                            (static_cast<uint32_t>(payload[13]) << 8) | payload[14];
    BeaconState* b = find_beacon_locked(serial);
    if (!b)
        return;
    std::copy(payload.begin() + 1, payload.begin() + 9, b->settings.name.begin());
    // Bytes 01 2C give 300 seconds. A report already scheduled keeps its time; the new interval
    // counts from there, and only if period_ms is 0.
    b->settings.interval_s = static_cast<uint16_t>((payload[9] << 8) | payload[10]);
    b->settings.tx_level = static_cast<int8_t>(payload[15]);
}

// Bring-up advances when the acknowledgement is sent, not when the command arrives, so a withheld
// acknowledgement keeps the dongle disabled. An enable command before an acknowledged start is
// answered but has no effect, and a repeated one does not send the information frames again.
void DongleImpl::send_acks_locked(uint8_t command, int copies, Clock::time_point now)
{
    const uint8_t ack[1] = {SIM_ACK_FRAME_TYPE};
    for (int i = 0; i < copies; ++i)
        queue_frame_locked(ack, sizeof ack);
    if (command == CMD_LINK_START)
        start_acked_ = true;
    else if (command == CMD_LINK_ENABLE && start_acked_ && !enabled_)
        enable_locked(now);
}

// Both bring-up commands are acknowledged: the information frames go out
// and the beacons start to be passed on.
void DongleImpl::enable_locked(Clock::time_point now)
{
    enabled_ = true;
    if (info_frames_) {
        std::vector<uint8_t> device{FRAME_DEVICE_INFO};
        std::string serial_text;
        // Characters outside ASCII become '?', so each wide character still yields one byte.
        for (wchar_t ch : serial_)
            serial_text.push_back(ch > 0 && ch < 0x80 ? static_cast<char>(ch) : '?');
        append_text(device, "SIMDONGLE", DEVICE_INFO_TEXT_BYTES);
        append_text(device, "HID", DEVICE_INFO_TEXT_BYTES);
        append_text(device, serial_text, SIM_SERIAL_TEXT_MAX);
        append_text(device, "B2", DEVICE_INFO_TEXT_BYTES);
        // Whatever of the firmware text fits, NUL-ended within the 52 bytes.
        const size_t room = DEVICE_INFO_MIN_PAYLOAD - device.size() - 1;
        // One byte of the room is kept for the NUL, so the resize below only pads and cannot cut
        // the text's end.
        append_text(device, device_text_, room);
        device.resize(DEVICE_INFO_MIN_PAYLOAD, 0);
        queue_frame_locked(device.data(), device.size());

        uint8_t module[MODULE_INFO_PAYLOAD] = {FRAME_MODULE_INFO, 0x52, 0x46, 0x4D, 0x01, 0x02, 0x00, 0x10, 0x00};
        for (size_t i = 0; i < MODULE_TEXT_LENGTH && i < module_text_.size(); ++i)
            module[MODULE_TEXT_OFFSET + i] = static_cast<uint8_t>(module_text_[i]);
        queue_frame_locked(module, sizeof module);
    }
    // Delays count from this moment, which replaces the times add_beacon() had set.
    for (BeaconState& b : beacons_)
        b.next_report = now + std::chrono::milliseconds(b.settings.first_report_ms);
    core().schedule_changed.notify_all();
}

// Framed and summed here, not by the link's frame code: an independent check
// of the link's receiver (as take_stream_byte_locked checks the link's sums).
void DongleImpl::queue_frame_locked(const uint8_t* payload, size_t length)
{
    // Appends to outgoing_ without waking readers; flush_locked() does that. A payload of 10 and
    // 20 goes out as start byte, 2, 10, 20, 0, 30.
    uint32_t sum = 0;
    outgoing_.push_back(LINK_FRAME_START);
    outgoing_.push_back(static_cast<uint8_t>(length));
    for (size_t i = 0; i < length; ++i) {
        outgoing_.push_back(payload[i]);
        sum += payload[i];
    }
    sum &= LINK_CHECKSUM_MASK;
    outgoing_.push_back(static_cast<uint8_t>(sum >> 8));
    outgoing_.push_back(static_cast<uint8_t>(sum));
}

// Type 134 and the 19 report bytes; numbers least significant byte first.
// Battery and interval reports place their fields differently.
void DongleImpl::queue_report_locked(const BeaconSpec& settings)
{
    uint8_t payload[1 + BEACON_REPORT_SIZE] = {FRAME_BEACON_REPORT};
    uint8_t* report = payload + 1;
    int rssi = settings.rssi;
    // The distribution needs its lower bound not above its upper one, so a negative noise is
    // treated like none.
    if (settings.rssi_noise > 0) {
        std::uniform_int_distribution<int> drift(-settings.rssi_noise, settings.rssi_noise);
        rssi += drift(core().random);
    }
    // Keeps the later cast from wrapping: -120 with a drift of -15 is -135, which would turn into
    // +121 but is sent as -128.
    rssi = std::clamp(rssi, -128, 127);

    report[1] = settings.kind;
    put_le(report + 2, settings.serial, 4);
    report[6] = static_cast<uint8_t>(settings.tx_level);
    // A battery report has a one-byte voltage at 7, so the name fills 8 to 15 and the RSSI sits at
    // 17. An interval takes two bytes, which moves the name to 9 to 16 and the RSSI to 18.
    // Unwritten bytes stay 0.
    if (settings.kind == 3) {
        report[7] = settings.battery_tenths;
        std::copy(settings.name.begin(), settings.name.end(), report + 8);
        report[17] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
    } else {
        put_le(report + 7, settings.interval_s, 2);
        std::copy(settings.name.begin(), settings.name.end(), report + 9);
        report[18] = static_cast<uint8_t>(static_cast<int8_t>(rssi));
    }
    queue_frame_locked(payload, sizeof payload);
    ++reports_sent_;
}

// Packs the waiting stream bytes into input reports; the last one is padded
// with zeros. A full queue drops the newer reports, as the kernel does.
void DongleImpl::flush_locked()
{
    // Without this, each idle tick would wake the readers for nothing.
    if (outgoing_.empty())
        return;
    // 150 waiting bytes become three reports of 64, 64 and 22 bytes, the last with 42 zeros
    // behind.
    for (size_t at = 0; at < outgoing_.size(); at += HID_REPORT_DATA) {
        std::array<uint8_t, HID_REPORT_DATA> report{};
        const size_t n = std::min(HID_REPORT_DATA, outgoing_.size() - at);
        std::memcpy(report.data(), outgoing_.data() + at, n);
        // Whole reports are dropped, not whole frames, so a frame that spans two reports can lose
        // its tail.
        if (input_reports_.size() < SIM_INPUT_QUEUE_REPORTS)
            input_reports_.push_back(report);
        else
            ++dropped_;
    }
    outgoing_.clear();
    if (core().defer_input_news)
        core().input_news = true;
    else
        core().input_arrived.notify_all();
}

bool DongleImpl::pop_input_report_locked(std::array<uint8_t, HID_REPORT_DATA>* out)
{
    if (input_reports_.empty())
        return false;
    *out = input_reports_.front();
    input_reports_.pop_front();
    return true;
}

// Called by the worker with the mutex held. It may only lower next_due, which is shared by the
// dongles of one pass.
void DongleImpl::tick_locked(Clock::time_point now, Clock::time_point* next_due)
{
    if (!session_live_)
        return;
    size_t due = 0;
    while (due < pending_acks_.size() && pending_acks_[due].due <= now)
        ++due;
    const std::vector<PendingAck> sending(pending_acks_.begin(),
                                          pending_acks_.begin() + static_cast<long>(due));
    pending_acks_.erase(pending_acks_.begin(), pending_acks_.begin() + static_cast<long>(due));
    // Sent before the beacons are looked at: if this enables the dongle, a beacon with
    // first_report_ms 0 reports in the same tick.
    for (const PendingAck& ack : sending)
        send_acks_locked(ack.command, ack.copies, now);
    if (!pending_acks_.empty())
        *next_due = std::min(*next_due, pending_acks_.front().due);

    if (enabled_) {
        for (BeaconState& b : beacons_) {
            // A silent beacon's timetable moves on as well, so it does not send a burst when it is
            // heard again.
            if (b.next_report <= now) {
                if (!b.settings.silent)
                    queue_report_locked(b.settings);
                // Counted from the due time, not from now, so late ticks do not add up: due at
                // 1000 with a period of 100 and handled at 1003, the next is 1100.
                b.next_report += std::chrono::milliseconds(effective_period_ms(b.settings));
                // After a longer stall the missed reports are skipped. In the same example handled
                // at 1250, 1100 is already past and the next becomes 1350.
                if (b.next_report <= now)
                    b.next_report = now + std::chrono::milliseconds(effective_period_ms(b.settings));
            }
            *next_due = std::min(*next_due, b.next_report);
        }
    }
    flush_locked();
}

// The pointer is good only while the mutex is held and beacons_ is unchanged.
DongleImpl::BeaconState* DongleImpl::find_beacon_locked(uint32_t serial)
{
    for (BeaconState& b : beacons_)
        if (b.settings.serial == serial)
            return &b;
    return nullptr;
}

const DongleImpl::BeaconState* DongleImpl::find_beacon_locked(uint32_t serial) const
{
    for (const BeaconState& b : beacons_)
        if (b.settings.serial == serial)
            return &b;
    return nullptr;
}

}  // namespace sim::detail

namespace sim {

std::array<uint8_t, 8> beacon_name(const std::string& bytes)
{
    std::array<uint8_t, 8> name{};
    for (size_t i = 0; i < name.size() && i < bytes.size(); ++i)
        name[i] = static_cast<uint8_t>(bytes[i]);
    return name;
}

// The dongle is listed and the worker running before the arrival is raised, so a listener that
// enumerates at once can find it. The lock is released first for the same reason as in replug().
std::shared_ptr<Dongle> plug(const std::wstring& serial)
{
    detail::Core& c = detail::core();
    std::shared_ptr<detail::DongleImpl> dongle;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        dongle = std::make_shared<detail::DongleImpl>(serial, c.next_dongle_id++);
        c.dongles.push_back(dongle);
        detail::ensure_worker_locked();
    }
    // As the system would tell a program that watches for devices.
    platform::raise_device_arrival();
    return dongle;
}

uint64_t enumerations()
{
    return detail::core().enumerations.load();
}

// Changes state under the lock, then wakes the waiters, joins the worker and finally frees the
// closed handles.
void reset()
{
    detail::core().enumerations = 0;
    detail::Core& c = detail::core();
    std::shared_ptr<detail::Worker> worker;
    std::vector<hid_device*> closed;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& dongle : c.dongles)
            dongle->forget_locked();
        c.dongles.clear();
        closed.swap(c.closed_handles);
        c.last_open_error = nullptr;
        // Moving the pointer out leaves the core without a worker, which is what makes
        // ensure_worker_locked() start a new one later.
        worker = std::move(c.worker);
        if (worker)
            worker->stop = true;
    }
    c.schedule_changed.notify_all();
    c.input_arrived.notify_all();
    // Joined without the lock, since the worker must take the mutex again to leave its wait and
    // see stop; holding it here would deadlock.
    if (worker && worker->thread.joinable())
        worker->thread.join();
    for (hid_device* handle : closed)
        delete handle;
}

// The four values are loaded one by one, so they are not a single snapshot if other threads are
// calling meanwhile.
ThreadIds thread_ids()
{
    const detail::Core& c = detail::core();
    ThreadIds ids;
    ids.worker = c.worker_tid.load();
    ids.opener = c.opener_tid.load();
    ids.reader = c.reader_tid.load();
    ids.writer = c.writer_tid.load();
    return ids;
}

uint64_t now_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     detail::Clock::now() - detail::sim_epoch)
                                     .count());
}

}  // namespace sim
