// The publisher's rules, without threads, sockets or clocks of its own: the
// beacon table fed by the dongle's reports, the retained states the broker
// should hold, the rate of publishing, and the configure commands that come
// from the broker. The owner (Publisher) calls it from one thread and passes
// the time in; tests drive it directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/configure_payload.h"
#include "core/table/beacon_list.h"
#include "core/table/beacon_record.h"
#include "core/table/beacon_table.h"
#include "core/table/tick_grid.h"
#include "mqtt/beacon_json.h"
#include "mqtt/beacon_presence.h"
#include "mqtt/ha_discovery.h"
#include "mqtt/rate_limiter.h"
#include "mqtt/serial_filter.h"
#include "mqtt/set_command.h"
#include "mqtt/topics.h"

namespace mqtt {

// Where messages go. publish must not block: false when the message could
// not be handed to the client (not connected, no memory).
class BrokerOutput {
public:
    virtual bool publish(const std::string& topic, const std::string& payload, bool retain) = 0;

protected:
    ~BrokerOutput() = default;
};

// Takes configure commands to send to the dongle, one after another, off the
// caller's thread; the owner reports each outcome back via configure_done,
// or configure_expired for a command still waiting at its deadline (it is
// never sent then). submit is false when no more commands can wait.
// cancel takes a command that is still waiting out of the queue: false when
// it is being sent or was sent already.
class ConfigureSink {
public:
    virtual bool submit(uint64_t job, const BeaconSettings& settings, SteadyTime deadline) = 0;
    virtual bool cancel(uint64_t job) = 0;

protected:
    ~ConfigureSink() = default;
};

struct DongleStatus {
    bool connected = false;
    std::string device_firmware;
    std::string module_firmware;
    bool operator==(const DongleStatus&) const = default;
};

struct PublisherCounters {
    uint64_t reports = 0;         // reports applied to the table
    uint64_t states_published = 0;
    uint64_t states_held = 0;     // changes held back by the rate
    uint64_t removals = 0;        // empty retained messages for beacons gone (states and availability)
    uint64_t found_removed = 0;   // of those, states an earlier run left
    uint64_t results = 0;
    uint64_t reports_not_ours = 0;  // beacons outside the serial filter
    HaCounters discovery;
};

inline constexpr std::chrono::seconds SET_WAIT_FOR_BEACON{15};  // as `morv configure --wait`
// A command not on its way to the dongle this long after it arrived (it
// waited for its beacon, or behind other commands) is never sent: the
// sender has long taken it for lost.
inline constexpr std::chrono::seconds SET_AGE_LIMIT = SET_WAIT_FOR_BEACON;
inline constexpr size_t MAX_WAITING_SETS = 64;
inline constexpr size_t DUPLICATE_MEMORY = 1024;  // commands remembered to spot repeats
// A retained state found on the broker for a beacon we do not hear (left by
// a run that was killed) is removed once the beacon has had this long to be
// heard: two of its sending intervals and a margin, at least the margin
// (a state without an interval: two of the longest interval).
inline constexpr std::chrono::seconds FOUND_STATE_MARGIN{10};
// A broker that never hands our marker back (an access rule) still gets "online".
inline constexpr std::chrono::seconds STATUS_HOLD_MAX{3};
inline constexpr std::chrono::seconds FOUND_STATE_GRACE_MAX =
    AGE_KEEP_INTERVALS * std::chrono::seconds(BEACON_INTERVAL_MAX_S) + FOUND_STATE_MARGIN;

class PublisherCore {
public:
    PublisherCore(Topics topics, std::chrono::milliseconds min_interval, BrokerOutput& broker,
                  ConfigureSink& configure, SteadyTime start);

    // Both before the first event: only the beacons the filter allows are
    // published (and can be configured); the others' reports are left out
    // of the table. With discovery, they are announced to Home Assistant.
    void limit_serials(SerialFilter filter);
    // With discovery, a beacon's state stays retained when the beacon falls
    // silent (its availability says "offline") until it is forgotten, so that
    // Home Assistant keeps its last values; without, it is removed when the
    // beacon leaves the table.
    void enable_ha_discovery(const HaOptions& options);

    // One 19-byte beacon report that arrived at `heard`.
    void report(const uint8_t* report, WallTime heard, SteadyTime now, WallTime wall);
    void dongle(const DongleStatus& status);
    // The session with the broker is up (again): says online and sends every
    // retained state; beacons that went while it was down are removed.
    // `session_kept`: the broker kept our session from before, so it may
    // deliver again a command we already took (with its packet id). In a new
    // session packet ids start afresh, and old ones mean nothing.
    void connected(SteadyTime now, WallTime wall, bool session_kept = false);
    // Before the first event: "online" waits after connecting until the
    // broker has sent what it retains under the site (caught_up(), at most
    // STATUS_HOLD_MAX), so that the states a killed run left are "offline"
    // before the status says the site is live again.
    void hold_status_until_caught_up() { hold_status_ = true; }
    void caught_up();
    void disconnected();
    // A message on the set subscription. `payload` may be cut short of a
    // large message's `payload_size` bytes (it is refused anyway). `mid` and
    // `qos` as received; a retained message is an old command the broker kept.
    // Any message from the broker: a set command (see set_message), or a
    // retained beacon state found under our site.
    void message(const std::string& topic, const std::string& payload, size_t payload_size, int mid, int qos,
                 bool retain, SteadyTime now, WallTime wall);
    void set_message(const std::string& topic, const std::string& payload, size_t payload_size, int mid, int qos,
                     bool retain, SteadyTime now, WallTime wall);
    void configure_done(uint64_t job, bool acknowledged, WallTime wall);
    // The configure queue found the command past its deadline: not sent.
    void configure_expired(uint64_t job, WallTime wall);
    // Ageing ticks that are due, held states whose interval has passed,
    // commands whose beacon was not heard in time.
    void tick(SteadyTime now, WallTime wall);
    // A clean end: every beacon "offline" (and its state removed, without
    // discovery), the dongle shown as not connected, status "offline".
    void shutdown();

    // The latest moment by which tick() wants to run again.
    SteadyTime next_wakeup() const;

    const PublisherCounters& counters() const { return counters_; }
    bool is_connected() const { return connected_; }
    uint32_t beacon_count() const { return beacons_.count(); }

private:
    struct WaitingSet {
        uint32_t serial;
        SetRequest request;
        std::string result_topic;
        SteadyTime deadline;
    };
    struct Job {
        std::string result_topic;
        SetResult result;  // as accepted
        std::optional<SteadyTime> deadline;  // none once the queue no longer holds it
    };

    const BeaconRecord* find(uint32_t serial) const;
    void publish_state(const BeaconRecord& beacon, SteadyTime now, WallTime wall);
    void offer_state(const BeaconRecord& beacon, SteadyTime now, WallTime wall);
    void remove_state(uint32_t serial);
    void beacon_left(uint32_t serial);
    void forget_beacon(uint32_t serial);
    void publish_availability(uint32_t serial, bool online);
    void remove_availability(uint32_t serial);
    void publish_every_availability();
    void publish_kept_states();
    void expire_jobs(SteadyTime now, WallTime wall);
    void expire(uint64_t job, WallTime wall);
    void finish_job(uint64_t job, SetOutcome outcome, const std::string& reason, WallTime wall);
    void found_state(uint32_t serial, const std::string& payload, SteadyTime now);
    void remove_found_states(SteadyTime now, bool all);
    void age(SteadyTime now);
    void send_result(const std::string& topic, const SetResult& result, WallTime wall);
    void act_on(uint32_t serial, const SetRequest& request, const std::string& result_topic, SteadyTime deadline,
                WallTime wall);
    bool seen_before(std::deque<std::string>& order, std::set<std::string>& seen, const std::string& key);

    Topics topics_;
    BrokerOutput& broker_;
    ConfigureSink& configure_;
    RateLimiter limiter_;

    BeaconList beacons_;  // in arrival order
    std::map<uint32_t, WallTime> last_heard_;
    std::set<uint32_t> on_broker_;  // beacons with a retained state the broker holds
    BeaconPresence presence_;       // beacons followed: heard, and not yet removed or forgotten
    std::map<uint32_t, bool> availability_sent_;  // what the broker holds: online or offline
    // With discovery: the last state of each beacon no longer in the table,
    // sent again when the broker may have lost it.
    std::map<uint32_t, std::string> kept_states_;
    std::map<uint32_t, std::string> last_state_;  // the last state sent, per beacon in the table
    std::map<uint32_t, SteadyTime> found_;  // retained states of others' runs, and when to remove them
    TickGrid age_grid_{AGE_TICK};

    bool connected_ = false;
    bool hold_status_ = false;
    std::optional<SteadyTime> status_held_until_;  // "online" not yet said
    std::optional<DongleStatus> dongle_;
    std::optional<DongleStatus> dongle_published_;

    std::vector<WaitingSet> waiting_;
    std::map<uint64_t, Job> jobs_;
    uint64_t next_job_ = 1;
    std::deque<std::string> delivery_order_, id_order_;
    std::set<std::string> deliveries_seen_, ids_seen_;

    PublisherCounters counters_;
    SerialFilter filter_;
    std::optional<HaOptions> ha_options_;
    std::optional<HaDiscovery> discovery_;
};

}  // namespace mqtt
