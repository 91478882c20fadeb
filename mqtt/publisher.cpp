#include "mqtt/publisher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mqtt/set_command.h"

namespace mqtt {

namespace {

constexpr size_t REPORT_KIND_BYTE = 1;
constexpr size_t REPORT_SERIAL_BYTE = 2;

uint32_t report_serial(const uint8_t* report)
{
    // The serial is stored low byte first: bytes 78 56 34 12 give 0x12345678. Each byte is widened
    // before its shift, since a plain uint8_t would promote to signed int and the top one could
    // reach the sign bit.
    const uint8_t* p = report + REPORT_SERIAL_BYTE;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Publisher::Publisher(Topics topics, std::chrono::milliseconds min_interval, BrokerOutput& broker,
                     PublisherHooks hooks)
    : hooks_(std::move(hooks)), configure_queue_(*this),
      core_(std::move(topics), min_interval, broker, configure_queue_, std::chrono::steady_clock::now())
{
}

Publisher::~Publisher()
{
    stop();
}

void Publisher::start()
{
    configure_thread_ = std::thread([this] { configure_queue_.run(); });
    publishing_thread_ = std::thread([this] { run(); });
}

void Publisher::stop()
{
    {
        // Set under the mutex so that the publishing thread cannot miss it between testing its
        // wait condition and going to sleep.
        std::lock_guard lock(inbox_mutex_);
        stopping_ = true;
    }
    inbox_wake_.notify_all();
    if (publishing_thread_.joinable())
        publishing_thread_.join();
    // Stopped after the publishing thread has ended, so the core can still submit during its last
    // pass and shutdown. A hook already running is waited for; its result is then posted but no
    // longer read.
    configure_queue_.stop();
    if (configure_thread_.joinable())
        configure_thread_.join();
}

void Publisher::PostBeaconReport(const uint8_t* report)
{
    const uint8_t kind = report[REPORT_KIND_BYTE];
    if (kind != REPORT_KIND_BATTERY && kind != REPORT_KIND_INTERVAL)
        return;  // the table would ignore it
    PendingReport pending;
    std::memcpy(pending.bytes.data(), report, BEACON_REPORT_SIZE);
    pending.heard = std::chrono::system_clock::now();
    const uint32_t serial = report_serial(report);
    bool wake = false;
    {
        std::lock_guard lock(inbox_mutex_);
        reports_received_ += 1;
        const auto found = pending_index_.find(serial);
        // A beacon has one slot per batch, and a newer report overwrites it in place. Serials 7,
        // 9, 7 leave two entries, the first holding the later report of 7, with three received and
        // one merged.
        if (found != pending_index_.end()) {
            pending_reports_[found->second] = pending;
            reports_merged_ += 1;
        } else if (pending_index_.size() >= MAX_PENDING_BEACONS) {
            // Only a beacon without a slot is turned away when the inbox is full; those already
            // waiting still get their newest report in.
            reports_dropped_ += 1;
        } else {
            pending_index_[serial] = pending_reports_.size();
            pending_reports_.push_back(pending);
            // Only the first report of a batch has to wake the thread, because one wakeup takes
            // them all.
            wake = pending_reports_.size() == 1;
        }
    }
    if (wake)
        inbox_wake_.notify_one();
}

void Publisher::post(Event event)
{
    {
        std::lock_guard lock(inbox_mutex_);
        events_.push_back(std::move(event));
    }
    inbox_wake_.notify_one();
}

void Publisher::broker_connected(bool session_kept)
{
    Event event{Event::CONNECTED};
    event.session_kept = session_kept;
    post(std::move(event));
}

void Publisher::broker_disconnected()
{
    post({Event::DISCONNECTED});
}

void Publisher::broker_message(std::string topic, std::string payload, size_t payload_size, int mid, int qos,
                               bool retain)
{
    Event event{Event::MESSAGE};
    event.message = {std::move(topic), std::move(payload), payload_size, mid, qos, retain};
    post(std::move(event));
}

void Publisher::broker_caught_up()
{
    post({Event::CAUGHT_UP});
}

PublisherStats Publisher::stats() const
{
    std::lock_guard lock(inbox_mutex_);
    return {core_counters_, reports_received_, reports_merged_, reports_dropped_};
}

// Sleeps until there is work, a stop or the given time; on a timeout the batch is simply empty.
Publisher::Batch Publisher::wait_for_work(SteadyTime until)
{
    std::unique_lock lock(inbox_mutex_);
    inbox_wake_.wait_until(lock, until, [&] { return stopping_ || !pending_reports_.empty() || !events_.empty(); });
    Batch batch;
    batch.reports.swap(pending_reports_);
    batch.events.swap(events_);
    // The index holds positions in the vector just swapped out, so it must be emptied under the
    // same lock, or the next report would write to a slot that is gone.
    pending_index_.clear();
    core_counters_ = core_.counters();
    return batch;
}

void Publisher::run()
{
    SteadyTime next_poll = std::chrono::steady_clock::now();
    while (true) {
        const SteadyTime until = std::min(core_.next_wakeup(), next_poll);
        Batch batch = wait_for_work(until);
        const SteadyTime now = std::chrono::steady_clock::now();
        const WallTime wall = std::chrono::system_clock::now();
        // Broker events first: a report after a reconnect goes out once, as
        // part of the state the reconnect sends.
        for (Event& event : batch.events) {
            switch (event.kind) {
            case Event::CONNECTED: core_.connected(now, wall, event.session_kept); break;
            case Event::DISCONNECTED: core_.disconnected(); break;
            case Event::MESSAGE: {
                const Message& m = event.message;
                core_.message(m.topic, m.payload, m.payload_size, m.mid, m.qos, m.retain, now, wall);
                break;
            }
            case Event::CONFIGURED: core_.configure_done(event.job, event.acknowledged, wall); break;
            case Event::EXPIRED: core_.configure_expired(event.job, wall); break;
            case Event::CAUGHT_UP: core_.caught_up(); break;
            }
        }
        for (const PendingReport& report : batch.reports)
            core_.report(report.bytes.data(), report.heard, now, wall);
        if (now >= next_poll) {
            if (hooks_.dongle_status)
                core_.dongle(hooks_.dongle_status());
            next_poll = now + DONGLE_POLL;
        }
        core_.tick(now, wall);

        std::lock_guard lock(inbox_mutex_);
        core_counters_ = core_.counters();
        if (stopping_)
            break;
    }
    core_.shutdown();
}

bool Publisher::ConfigureQueue::submit(uint64_t job, const BeaconSettings& settings, SteadyTime deadline)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= MAX_QUEUED_CONFIGURES)
            return false;
        jobs_.push_back({job, settings, deadline});
    }
    wake_.notify_one();
    return true;
}

bool Publisher::ConfigureQueue::cancel(uint64_t job)
{
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const Waiting& w) { return w.job == job; });
    if (found == jobs_.end())
        return false;
    jobs_.erase(found);
    return true;
}

void Publisher::ConfigureQueue::run()
{
    while (true) {
        Waiting job{};
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;  // commands not yet sent are dropped with the publisher
            job = jobs_.front();
            jobs_.pop_front();
        }
        // Its deadline may pass between the publishing thread's looks: a
        // command taken late is answered "expired", never sent.
        if (std::chrono::steady_clock::now() >= job.deadline) {
            Event expired{Event::EXPIRED};
            expired.job = job.job;
            owner_.post(std::move(expired));
            continue;
        }
        const bool acknowledged = owner_.hooks_.configure && owner_.hooks_.configure(job.settings);
        Event done{Event::CONFIGURED};
        done.job = job.job;
        done.acknowledged = acknowledged;
        owner_.post(std::move(done));
    }
}

void Publisher::ConfigureQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

PublisherHooks link_publisher_hooks()
{
    PublisherHooks hooks;
    hooks.configure = [](const BeaconSettings& settings) { return link_configure_beacon(settings); };
    hooks.dongle_status = [] {
        return DongleStatus{link_get_status() == LINK_STATUS_CONNECTED, link_device_firmware_text(),
                            link_module_firmware_text()};
    };
    return hooks;
}

SessionOptions publisher_session_options(const Topics& topics, BrokerAddress address, std::string client_id)
{
    SessionOptions options;
    options.address = std::move(address);
    options.client_id = std::move(client_id);
    options.will_topic = topics.status();
    options.subscription = topics.set_filter();
    options.more_subscriptions = topics.misplaced_set_filters();
    options.retained_states = topics.states_filter();
    options.message_copy_limit = MAX_SET_PAYLOAD_BYTES + 1;
    options.caught_up_topic = topics.caught_up();
    return options;
}

}  // namespace mqtt
