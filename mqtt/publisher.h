// The publisher at work: takes the dongle's beacon reports on the link's
// reader thread, messages from the broker on the session's thread, and runs
// PublisherCore on a thread of its own, so that nothing from the dongle ever
// waits for the broker, and a configure command (which waits seconds for the
// dongle's acknowledgement) runs on a fourth thread that waits for nobody.
//
// Threads: start() creates the publishing thread and the configure thread;
// stop() ends and joins both. Every other function may be called from any
// thread between start() and stop(). Nothing throws.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "mqtt/broker_session.h"
#include "mqtt/publisher_core.h"

namespace mqtt {

inline constexpr std::chrono::milliseconds DONGLE_POLL{250};
inline constexpr size_t MAX_PENDING_BEACONS = 256;  // distinct beacons waiting to be applied
inline constexpr size_t MAX_QUEUED_CONFIGURES = 16;

struct PublisherHooks {
    // Sends one configure command and waits for the dongle's answer; true
    // when acknowledged. Runs on the configure thread.
    std::function<bool(const BeaconSettings&)> configure;
    // The dongle's connection and firmware texts; polled every DONGLE_POLL.
    std::function<DongleStatus()> dongle_status;
};

struct PublisherStats {
    PublisherCounters core;
    uint64_t reports_received = 0;  // on the reader thread
    uint64_t reports_merged = 0;    // superseded by a newer report of the same beacon before being applied
    uint64_t reports_dropped = 0;   // more than MAX_PENDING_BEACONS beacons waiting
};

// What a publisher over the link uses of it: configure commands through
// link_configure_beacon, the dongle's state from link_get_status and its
// firmware texts.
PublisherHooks link_publisher_hooks();

// The session a publisher under `topics` keeps with its broker: its client
// id, its will on the status topic, the set commands subscribed to (and the
// site's retained beacon states, to clear those of beacons gone), and a
// set payload copied up to one byte past the largest one taken (so that a
// longer one is known as such). Login and TLS are the caller's.
SessionOptions publisher_session_options(const Topics& topics, BrokerAddress address, std::string client_id);

// The session's events go straight to the publisher: pass it to
// BrokerSession::start as its BrokerEvents.
class Publisher : public BeaconReportSink, public BrokerEvents {
public:
    Publisher(Topics topics, std::chrono::milliseconds min_interval, BrokerOutput& broker, PublisherHooks hooks);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Both before start(); see PublisherCore.
    void limit_serials(SerialFilter filter) { core_.limit_serials(std::move(filter)); }
    void enable_ha_discovery(const HaOptions& options) { core_.enable_ha_discovery(options); }
    // Before start(), with a session that has a caught_up_topic; see PublisherCore.
    void hold_status_until_caught_up() { core_.hold_status_until_caught_up(); }

    void start();
    // Clears the retained beacon states, says "offline" (when connected) and
    // joins the threads. A configure command in flight is waited for.
    void stop();

    // Reader thread: copies the report and returns at once. A report that
    // is not yet applied is replaced by a newer one of the same beacon.
    void PostBeaconReport(const uint8_t* report) override;

    // Session thread: the broker's side of things.
    void broker_connected(bool session_kept = false) override;
    void broker_disconnected() override;
    void broker_message(std::string topic, std::string payload, size_t payload_size, int mid, int qos,
                        bool retain) override;
    void broker_caught_up() override;

    PublisherStats stats() const;

private:
    using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;
    struct PendingReport {
        Report bytes;
        WallTime heard;
    };
    struct Message {
        std::string topic, payload;
        size_t payload_size;
        int mid, qos;
        bool retain;
    };
    struct Event {
        enum Kind { CONNECTED, DISCONNECTED, MESSAGE, CONFIGURED, EXPIRED, CAUGHT_UP } kind;
        Message message{};
        uint64_t job = 0;
        bool acknowledged = false;
        bool session_kept = false;
    };
    // What the publishing thread takes from the inbox in one go.
    struct Batch {
        std::vector<PendingReport> reports;
        std::vector<Event> events;
    };

    class ConfigureQueue : public ConfigureSink {
    public:
        explicit ConfigureQueue(Publisher& owner) : owner_(owner) {}
        bool submit(uint64_t job, const BeaconSettings& settings, SteadyTime deadline) override;
        bool cancel(uint64_t job) override;
        void run();
        void stop();

    private:
        struct Waiting {
            uint64_t job;
            BeaconSettings settings;
            SteadyTime deadline;
        };
        Publisher& owner_;
        std::mutex mutex_;
        std::condition_variable wake_;
        std::deque<Waiting> jobs_;
        bool stopping_ = false;
    };

    void post(Event event);
    Batch wait_for_work(SteadyTime until);
    void run();

    PublisherHooks hooks_;
    ConfigureQueue configure_queue_;
    PublisherCore core_;  // publishing thread only

    mutable std::mutex inbox_mutex_;  // guards everything down to stopping_
    std::condition_variable inbox_wake_;
    std::map<uint32_t, size_t> pending_index_;  // serial -> place in pending_reports_
    std::vector<PendingReport> pending_reports_;
    std::vector<Event> events_;
    bool stopping_ = false;
    PublisherCounters core_counters_;  // a copy for stats(), updated by the publishing thread
    uint64_t reports_received_ = 0, reports_merged_ = 0, reports_dropped_ = 0;

    std::thread publishing_thread_;
    std::thread configure_thread_;
};

}  // namespace mqtt
