#include "mqtt/forget_site.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "mqtt/ha_config.h"
#include "mqtt/ha_discovery.h"

namespace mqtt {

namespace {

constexpr size_t STATUS_COPY_BYTES = 16;  // enough to tell "online"
constexpr std::chrono::milliseconds POLL{100};
constexpr std::chrono::milliseconds REMOVAL_DRAIN{5000};

// What the broker retains under the subscriptions, by topic.
class RetainedCollector : public BrokerEvents {
public:
    void broker_connected(bool) override
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        wake_.notify_all();
    }
    void broker_disconnected() override {}
    void broker_caught_up() override
    {
        std::lock_guard lock(mutex_);
        caught_up_ = true;
        wake_.notify_all();
    }
    void broker_message(std::string topic, std::string payload, size_t payload_size, int, int, bool retain) override
    {
        // A live message is news, not what is left behind.
        if (!retain || payload_size == 0)
            return;
        std::lock_guard lock(mutex_);
        retained_[std::move(topic)] = std::move(payload);
    }
    // Waits until connected (or caught up), `limit` has passed or a stop is asked for.
    bool wait_connected(std::chrono::steady_clock::duration limit, const std::function<bool()>& stop_requested)
    {
        return wait_for(connected_, limit, stop_requested);
    }
    bool wait_caught_up(std::chrono::steady_clock::duration limit, const std::function<bool()>& stop_requested)
    {
        return wait_for(caught_up_, limit, stop_requested);
    }
    std::map<std::string, std::string> retained()
    {
        std::lock_guard lock(mutex_);
        return retained_;
    }

private:
    bool wait_for(const bool& flag, std::chrono::steady_clock::duration limit,
                  const std::function<bool()>& stop_requested)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!flag && std::chrono::steady_clock::now() < until && !stop_requested())
            wake_.wait_for(lock, POLL);
        return flag;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool connected_ = false;
    bool caught_up_ = false;
    std::map<std::string, std::string> retained_;
};

}  // namespace

ForgetSiteResult forget_site(const Topics& topics, const std::string& ha_prefix, SessionOptions session,
                             const std::function<bool()>& stop_requested)
{
    const HaIdentity id = make_ha_identity(ha_prefix, topics);
    // Never the publisher's client id: the broker would throw a running one off.
    session.client_id = "morv-forget-site:" + topics.base();
    session.will_topic.clear();
    session.subscription.clear();
    session.more_subscriptions.clear();
    session.retained_states = topics.base() + "/#";
    session.own_option_subscriptions = {Subscription{ha_own_configs_filter(id)}};
    session.message_copy_limit = STATUS_COPY_BYTES;
    session.caught_up_topic = topics.caught_up() + "/forget";

    ForgetSiteResult result;
    RetainedCollector collector;
    BrokerSession broker;
    if (!broker.start(session, collector).empty())
        return result;
    if (!collector.wait_connected(FORGET_SITE_CONNECT_LIMIT, stop_requested)) {
        result.outcome = stop_requested() ? ForgetSiteResult::Outcome::STOPPED : ForgetSiteResult::Outcome::NOT_REACHED;
        broker.stop(std::chrono::milliseconds(0));
        return result;
    }
    // Until the broker has sent all it retains for us; a broker that does
    // not hand our marker back (an access rule) gets HA_OWN_CONFIGS_READ.
    collector.wait_caught_up(HA_OWN_CONFIGS_READ, stop_requested);
    if (stop_requested()) {
        result.outcome = ForgetSiteResult::Outcome::STOPPED;
        broker.stop(std::chrono::milliseconds(0));
        return result;
    }
    const std::map<std::string, std::string> retained = collector.retained();
    if (const auto status = retained.find(topics.status()); status != retained.end() && status->second == "online") {
        result.outcome = ForgetSiteResult::Outcome::SITE_ONLINE;
        broker.stop(std::chrono::milliseconds(0));
        return result;
    }
    for (const auto& [topic, payload] : retained) {
        // Under base/ but not ours: another site below this one, or a
        // message of someone else's.
        if (topic.starts_with(topics.base() + "/") && !topics.is_own(topic))
            continue;
        if (!broker.publish(topic, "", true)) {
            result.not_removed += 1;
            continue;
        }
        if (topic.starts_with(topics.base() + "/"))
            result.site_messages += 1;
        else
            result.configs += 1;
    }
    broker.stop(REMOVAL_DRAIN);
    result.outcome = ForgetSiteResult::Outcome::DONE;
    return result;
}

}  // namespace mqtt
