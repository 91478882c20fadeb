#include "mqtt/publisher_core.h"

#include <algorithm>

#include "core/table/beacon_table.h"

namespace mqtt {

namespace {

constexpr const char* STATUS_ONLINE = "online";
constexpr const char* STATUS_OFFLINE = "offline";
constexpr size_t MAX_AGE_TICKS_AT_ONCE = 1000;  // after a long stall, catch up this far only

}  // namespace

// Holds references to the broker and the configure sink, so both must outlive this object. Ageing
// ticks are counted from start.
PublisherCore::PublisherCore(Topics topics, std::chrono::milliseconds min_interval, BrokerOutput& broker,
                             ConfigureSink& configure, SteadyTime start)
    : topics_(std::move(topics)), broker_(broker), configure_(configure), limiter_(min_interval)
{
    age_grid_.start(start);
}

// This and enable_ha_discovery may come in either order: whichever is second builds discovery_
// anew, so it gets both the options and the final filter.
void PublisherCore::limit_serials(SerialFilter filter)
{
    filter_ = std::move(filter);
    if (ha_options_)
        discovery_.emplace(*ha_options_, topics_, filter_, broker_);
}

void PublisherCore::enable_ha_discovery(const HaOptions& options)
{
    ha_options_ = options;
    discovery_.emplace(*ha_options_, topics_, filter_, broker_);
}

const BeaconRecord* PublisherCore::find(uint32_t serial) const
{
    return beacons_.find(serial);
}

void PublisherCore::publish_state(const BeaconRecord& beacon, SteadyTime now, WallTime wall)
{
    const auto heard = last_heard_.find(beacon.serial_number);
    const WallTime last_heard = heard == last_heard_.end() ? wall : heard->second;
    std::string state = beacon_state_json(beacon, last_heard, wall);
    if (!broker_.publish(topics_.beacon(beacon.serial_number), state, true))
        return;  // the session is going down; connected() sends it again
    limiter_.published(beacon.serial_number, beacon_state_key(beacon), now);
    on_broker_.insert(beacon.serial_number);
    if (discovery_)
        last_state_[beacon.serial_number] = std::move(state);
    counters_.states_published += 1;
}

void PublisherCore::publish_availability(uint32_t serial, bool online)
{
    if (!connected_)
        return;  // connected() sends what presence_ says
    const auto sent = availability_sent_.find(serial);
    if (sent != availability_sent_.end() && sent->second == online)
        return;
    const std::string_view text = online ? BEACON_AVAILABLE : BEACON_NOT_AVAILABLE;
    if (broker_.publish(topics_.availability(serial), std::string(text), true))
        availability_sent_[serial] = online;
}

void PublisherCore::remove_availability(uint32_t serial)
{
    if (!connected_ || !availability_sent_.contains(serial))
        return;
    if (broker_.publish(topics_.availability(serial), "", true)) {
        availability_sent_.erase(serial);
        counters_.removals += 1;
    }
}

void PublisherCore::publish_every_availability()
{
    for (const auto& [serial, online] : presence_.all())
        publish_availability(serial, online);
    // Beacons an earlier run left on the broker are not heard (yet).
    for (const auto& [serial, deadline] : found_)
        publish_availability(serial, false);
}

void PublisherCore::publish_kept_states()
{
    for (const auto& [serial, state] : kept_states_)
        if (broker_.publish(topics_.beacon(serial), state, true))
            on_broker_.insert(serial);
}

void PublisherCore::offer_state(const BeaconRecord& beacon, SteadyTime now, WallTime wall)
{
    if (!connected_)
        return;  // the table keeps it; connected() sends it
    switch (limiter_.offer(beacon.serial_number, beacon_state_key(beacon), now)) {
    case RateLimiter::Decision::PUBLISH_NOW: publish_state(beacon, now, wall); break;
    case RateLimiter::Decision::HELD: counters_.states_held += 1; break;
    case RateLimiter::Decision::UNCHANGED: break;
    }
    // After its new state: a beacon heard again never shows its old values as live.
    publish_availability(beacon.serial_number, true);
}

void PublisherCore::remove_state(uint32_t serial)
{
    last_heard_.erase(serial);
    last_state_.erase(serial);
    kept_states_.erase(serial);
    limiter_.forget(serial);
    if (!connected_ || !on_broker_.contains(serial))
        return;  // connected() clears what the broker still holds
    if (broker_.publish(topics_.beacon(serial), "", true)) {
        on_broker_.erase(serial);
        counters_.removals += 1;
    }
}

void PublisherCore::beacon_left(uint32_t serial)
{
    presence_.left(serial);
    publish_availability(serial, false);
    if (!discovery_) {
        presence_.forget(serial);
        remove_state(serial);
        remove_availability(serial);
        return;
    }
    // Kept for Home Assistant until the beacon is forgotten: its last
    // values and when it was last heard stay true.
    limiter_.forget(serial);
    if (const auto last = last_state_.find(serial); last != last_state_.end()) {
        kept_states_[serial] = std::move(last->second);
        last_state_.erase(last);
    }
}

void PublisherCore::forget_beacon(uint32_t serial)
{
    if (find(serial) != nullptr)
        return;  // heard again meanwhile: announced again with its next report
    presence_.forget(serial);
    if (found_.erase(serial) > 0)
        on_broker_.insert(serial);  // an earlier run's state, ours to remove now
    remove_state(serial);
    remove_availability(serial);
}

// Topics that carry a beacon's state end here whatever their content, so they are never read as
// commands. An empty payload is a state being cleared, which leaves nothing to remove later.
void PublisherCore::message(const std::string& topic, const std::string& payload, size_t payload_size, int mid,
                            int qos, bool retain, SteadyTime now, WallTime wall)
{
    if (const std::optional<uint32_t> serial = topics_.state_serial(topic)) {
        // Only a retained state counts: a live one is another publisher's
        // (the take-over check tells of that).
        if (retain && !payload.empty())
            found_state(*serial, payload, now);
        return;
    }
    set_message(topic, payload, payload_size, mid, qos, retain, now, wall);
}

void PublisherCore::found_state(uint32_t serial, const std::string& payload, SteadyTime now)
{
    if (find(serial) != nullptr || on_broker_.contains(serial) || found_.contains(serial) ||
        presence_.known(serial))
        return;  // ours, or already waiting
    std::chrono::seconds grace = FOUND_STATE_GRACE_MAX;
    if (const std::optional<uint16_t> interval = state_interval_s(payload))
        grace = std::min(grace, AGE_KEEP_INTERVALS * std::chrono::seconds(*interval) + FOUND_STATE_MARGIN);
    // For Home Assistant it is a beacon last heard before this run: kept as
    // long as a silent beacon of this run would be.
    if (discovery_ && filter_.allows(serial))
        grace = ha_options_->forget_after;
    found_[serial] = now + grace;
    // Not heard by this run: whatever an earlier one said, it is not live.
    availability_sent_.erase(serial);
    publish_availability(serial, false);
}

void PublisherCore::remove_found_states(SteadyTime now, bool all)
{
    if (!connected_)
        return;
    for (auto it = found_.begin(); it != found_.end();) {
        if (!all && it->second > now) {
            ++it;
            continue;
        }
        if (!broker_.publish(topics_.beacon(it->first), "", true))
            return;  // found again after the reconnect
        counters_.removals += 1;
        counters_.found_removed += 1;
        remove_availability(it->first);
        it = found_.erase(it);
    }
}

void PublisherCore::report(const uint8_t* report, WallTime heard, SteadyTime now, WallTime wall)
{
    BeaconReport decoded{};
    if (filter_.limited() && decode_beacon_report(report, &decoded) && !filter_.allows(decoded.serial_number)) {
        counters_.reports_not_ours += 1;
        return;  // a neighbour's beacon: it takes no place in our table
    }
    const ReportResult applied = beacons_.report(report);
    if (applied.outcome != ReportOutcome::UPDATED && applied.outcome != ReportOutcome::APPENDED)
        return;
    counters_.reports += 1;
    // The table is kept in arrival order (no sort): the publisher has no view
    // to sort for, and the ageing rule does not depend on the order.
    const BeaconRecord beacon = beacons_[applied.position];
    last_heard_[beacon.serial_number] = heard;
    found_.erase(beacon.serial_number);  // heard: its state is ours now
    kept_states_.erase(beacon.serial_number);
    presence_.heard(beacon, now);
    if (discovery_)
        discovery_->beacon_heard(beacon, now);
    offer_state(beacon, now, wall);

    // Commands that waited for this beacon to be heard.
    std::vector<WaitingSet> ready;
    std::erase_if(waiting_, [&](const WaitingSet& w) {
        if (w.serial != beacon.serial_number)
            return false;
        ready.push_back(w);
        return true;
    });
    for (const WaitingSet& w : ready)
        act_on(w.serial, w.request, w.result_topic, w.deadline, wall);
}

void PublisherCore::dongle(const DongleStatus& status)
{
    dongle_ = status;
    if (discovery_)
        discovery_->dongle(status.device_firmware, status.module_firmware, ha_options_->dongle_serial);
    if (connected_ && dongle_published_ != status && broker_.publish(topics_.dongle(), dongle_state_json(status.connected, status.device_firmware, status.module_firmware), true))
        dongle_published_ = status;
}

void PublisherCore::connected(SteadyTime now, WallTime wall, bool session_kept)
{
    connected_ = true;
    if (!session_kept) {
        delivery_order_.clear();
        deliveries_seen_.clear();
    }
    // Everything again: the broker may have lost its retained store, or
    // kept what is no longer true. Each beacon's availability goes before
    // the status: a subscriber never sees a silent beacon's old "online"
    // beside a live status.
    availability_sent_.clear();
    publish_every_availability();
    if (hold_status_)
        status_held_until_ = now + STATUS_HOLD_MAX;
    else
        broker_.publish(topics_.status(), STATUS_ONLINE, true);
    if (discovery_)
        discovery_->connected(now);
    dongle_published_.reset();
    if (dongle_)
        dongle(*dongle_);
    limiter_.forget_all();
    std::set<uint32_t> gone = on_broker_;
    for (uint32_t i = 0; i < beacons_.count(); ++i) {
        gone.erase(beacons_[i].serial_number);
        publish_state(beacons_[i], now, wall);
    }
    for (const auto& [serial, state] : kept_states_)
        gone.erase(serial);
    publish_kept_states();
    for (uint32_t serial : gone)
        remove_state(serial);
}

void PublisherCore::caught_up()
{
    if (connected_ && status_held_until_) {
        status_held_until_.reset();
        broker_.publish(topics_.status(), STATUS_ONLINE, true);
    }
}

void PublisherCore::disconnected()
{
    connected_ = false;
    status_held_until_.reset();
    if (discovery_)
        discovery_->disconnected();
}

void PublisherCore::age(SteadyTime now)
{
    age_grid_.catch_up(
        now,
        [this] {
            for (uint32_t serial : beacons_.age().removed)
                beacon_left(serial);
        },
        MAX_AGE_TICKS_AT_ONCE);
    if (age_grid_.behind(now))
        age_grid_.resume(now);
}

void PublisherCore::tick(SteadyTime now, WallTime wall)
{
    if (status_held_until_ && now >= *status_held_until_)
        caught_up();
    age(now);
    for (uint32_t serial : presence_.fall_silent(now))
        publish_availability(serial, false);
    remove_found_states(now, false);
    if (discovery_) {
        // Home Assistant came back: it wants the states after the configs,
        // and each beacon's availability before its state, so that a silent
        // beacon's last values come back as what they are.
        std::vector<uint32_t> forgotten;
        if (discovery_->tick(now, &forgotten) && connected_) {
            availability_sent_.clear();
            publish_every_availability();
            for (uint32_t i = 0; i < beacons_.count(); ++i)
                publish_state(beacons_[i], now, wall);
            publish_kept_states();
        }
        for (uint32_t serial : forgotten)
            forget_beacon(serial);
        counters_.discovery = discovery_->counters();
    }
    expire_jobs(now, wall);
    if (connected_) {
        for (uint32_t serial : limiter_.due(now))
            if (const BeaconRecord* beacon = find(serial))
                publish_state(*beacon, now, wall);
    }
    std::vector<WaitingSet> expired;
    std::erase_if(waiting_, [&](const WaitingSet& w) {
        if (w.deadline > now)
            return false;
        expired.push_back(w);
        return true;
    });
    for (const WaitingSet& w : expired) {
        SetResult result{SetOutcome::NOT_HEARD,
                         "beacon " + std::to_string(w.serial) + " was not heard within " +
                             std::to_string(SET_WAIT_FOR_BEACON.count()) + " s; nothing sent",
                         w.request.id, w.serial, std::nullopt};
        send_result(w.result_topic, result, wall);
    }
}

SteadyTime PublisherCore::next_wakeup() const
{
    SteadyTime next = age_grid_.next_due();
    if (connected_) {
        if (auto due = limiter_.next_due())
            next = std::min(next, *due);
    }
    for (const WaitingSet& w : waiting_)
        next = std::min(next, w.deadline);
    for (const auto& [job, waiting] : jobs_)
        if (waiting.deadline)
            next = std::min(next, *waiting.deadline);
    if (status_held_until_)
        next = std::min(next, *status_held_until_);
    if (auto silent = presence_.next_due())
        next = std::min(next, *silent);
    if (connected_)
        for (const auto& [serial, deadline] : found_)
            next = std::min(next, deadline);
    if (discovery_)
        if (auto due = discovery_->next_due())
            next = std::min(next, *due);
    return next;
}

// A result the broker does not take is not kept for another try, and is not counted.
void PublisherCore::send_result(const std::string& topic, const SetResult& result, WallTime wall)
{
    // Results are not retained: each is news about one command.
    if (broker_.publish(topic, set_result_json(result, wall), false))
        counters_.results += 1;
}

// The set answers the lookup and the queue remembers the order of arrival; both hold the same
// keys. With DUPLICATE_MEMORY at 1024, the 1025th new key pushes out the oldest. A repeat does not
// renew its key's place.
bool PublisherCore::seen_before(std::deque<std::string>& order, std::set<std::string>& seen, const std::string& key)
{
    if (seen.contains(key))
        return true;
    seen.insert(key);
    order.push_back(key);
    if (order.size() > DUPLICATE_MEMORY) {
        seen.erase(order.front());
        order.pop_front();
    }
    return false;
}

void PublisherCore::set_message(const std::string& topic, const std::string& payload, size_t payload_size, int mid,
                                int qos, bool retain, SteadyTime now, WallTime wall)
{
    const std::optional<std::string> segment = topics_.set_segment(topic);
    if (!segment) {
        if (topics_.is_misplaced_set(topic)) {
            SetResult result;
            result.reason = "a set command names its beacon: send it to " + topics_.base() + "/beacons/SERIAL/set";
            send_result(topics_.site_result(), result, wall);
        } else if (discovery_) {
            discovery_->message(topic, payload, payload_size, retain, now);
        }
        return;  // not a command topic of ours
    }
    const std::string result_topic = topics_.result_for(*segment);
    SetResult result;
    uint32_t serial = 0;
    const std::optional<std::string> serial_problem = check_serial_segment(*segment, &serial);
    if (!serial_problem)
        result.serial = serial;

    if (retain) {
        // A retained command would be acted on again at every reconnect.
        result.reason = "retained set command ignored; publish set commands without the retain flag";
        if (payload_size <= MAX_SET_PAYLOAD_BYTES)
            result.id = parse_set_command(*segment, payload).id;  // so that its sender finds the answer
        send_result(result_topic, result, wall);
        return;
    }
    // A QoS 1 message the broker delivers again carries the same packet id:
    // act on it once. The id is reused only after 65535 other messages.
    if (qos > 0 && seen_before(delivery_order_, deliveries_seen_, std::to_string(mid) + '\n' + topic + '\n' + payload)) {
        result.outcome = SetOutcome::DUPLICATE;
        result.reason = "this message was delivered again; it was acted on once already";
        send_result(result_topic, result, wall);
        return;
    }
    if (serial_problem) {
        result.reason = "the topic does not name a beacon: " + *serial_problem;
        if (payload_size <= MAX_SET_PAYLOAD_BYTES)
            result.id = parse_set_command(*segment, payload).id;
        send_result(result_topic, result, wall);
        return;
    }
    if (payload_size > MAX_SET_PAYLOAD_BYTES) {
        result.reason = "payload of " + std::to_string(payload_size) + " bytes is too large; at most " +
                        std::to_string(MAX_SET_PAYLOAD_BYTES) + " bytes";
        send_result(result_topic, result, wall);
        return;
    }
    const ParsedSet parsed = parse_set_command(*segment, payload);
    result.id = parsed.id;
    if (!parsed.request) {
        result.reason = parsed.reason;
        send_result(result_topic, result, wall);
        return;
    }
    if (parsed.id && seen_before(id_order_, ids_seen_, *parsed.id)) {
        result.outcome = SetOutcome::DUPLICATE;
        result.reason = "a command with this id was taken already";
        send_result(result_topic, result, wall);
        return;
    }
    if (!filter_.allows(*result.serial)) {
        result.reason = "beacon " + std::to_string(*result.serial) +
                        " is not among the serial numbers this publisher is limited to; nothing sent";
        send_result(result_topic, result, wall);
        return;
    }
    if (find(*result.serial) == nullptr) {
        if (waiting_.size() >= MAX_WAITING_SETS) {
            result.reason = "too many commands are waiting for their beacons; nothing sent";
            send_result(result_topic, result, wall);
            return;
        }
        waiting_.push_back({*result.serial, *parsed.request, result_topic, now + SET_WAIT_FOR_BEACON});
        return;
    }
    act_on(*result.serial, *parsed.request, result_topic, now + SET_AGE_LIMIT, wall);
}

void PublisherCore::act_on(uint32_t serial, const SetRequest& request, const std::string& result_topic,
                           SteadyTime deadline, WallTime wall)
{
    SetResult result{.outcome = SetOutcome::REFUSED, .reason = {}, .id = request.id, .serial = serial, .settings = {}};
    const FilledSet filled = fill_in_settings(request, *find(serial));
    if (!filled.settings) {
        result.reason = filled.reason;
        send_result(result_topic, result, wall);
        return;
    }
    result.settings = filled.settings;
    const uint64_t job = next_job_++;
    if (!configure_.submit(job, *filled.settings, deadline)) {
        result.reason = "too many configure commands are queued for the dongle; nothing sent";
        send_result(result_topic, result, wall);
        return;
    }
    result.outcome = SetOutcome::ACCEPTED;
    jobs_[job] = {result_topic, result, deadline};
    send_result(result_topic, result, wall);
}

// A job's last word on its result topic; a job already answered is gone.
void PublisherCore::finish_job(uint64_t job, SetOutcome outcome, const std::string& reason, WallTime wall)
{
    const auto found = jobs_.find(job);
    if (found == jobs_.end())
        return;
    SetResult result = found->second.result;
    const std::string topic = found->second.result_topic;
    jobs_.erase(found);
    result.outcome = outcome;
    result.reason = reason;
    send_result(topic, result, wall);
}

void PublisherCore::configure_done(uint64_t job, bool acknowledged, WallTime wall)
{
    finish_job(job, acknowledged ? SetOutcome::ACKNOWLEDGED : SetOutcome::FAILED,
               acknowledged ? "" : "the dongle did not acknowledge the configure command", wall);
}

void PublisherCore::expire(uint64_t job, WallTime wall)
{
    finish_job(job, SetOutcome::EXPIRED,
               "not sent to the dongle within " + std::to_string(SET_AGE_LIMIT.count()) +
                   " s of its arrival (the dongle is busy or does not answer); nothing sent",
               wall);
}

void PublisherCore::expire_jobs(SteadyTime now, WallTime wall)
{
    std::vector<uint64_t> expired;
    for (auto& [job, waiting] : jobs_) {
        if (!waiting.deadline || *waiting.deadline > now)
            continue;
        if (configure_.cancel(job))
            expired.push_back(job);
        else
            waiting.deadline.reset();  // on its way: its answer comes with configure_done
    }
    for (uint64_t job : expired)
        expire(job, wall);
}

void PublisherCore::configure_expired(uint64_t job, WallTime wall)
{
    expire(job, wall);
}

void PublisherCore::shutdown()
{
    if (!connected_)
        return;
    // Nobody speaks for the beacons any more.
    for (const auto& [serial, online] : presence_.all())
        publish_availability(serial, false);
    if (!discovery_) {
        for (uint32_t serial : std::set<uint32_t>(on_broker_))
            remove_state(serial);
        for (const auto& [serial, online] : presence_.all())
            remove_availability(serial);
        // A clean stop leaves none of the site's beacons behind, heard or not.
        remove_found_states({}, true);
    }
    // This program no longer speaks for the dongle.
    DongleStatus released = dongle_.value_or(DongleStatus{});
    released.connected = false;
    dongle(released);
    broker_.publish(topics_.status(), STATUS_OFFLINE, true);
}

}  // namespace mqtt
