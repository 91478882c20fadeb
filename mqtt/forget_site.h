// Removing a retired site from the broker: every retained message of
// PREFIX/SITE (status, dongle, beacon states and availability, commands left
// retained; not another site's below it) and the Home
// Assistant configs of its node, so that nothing of it is left for a
// subscriber or for Home Assistant. A one-shot over a session of its own
// (its own client id, no last will): it reads what the broker retains (until
// the broker hands its marker back, at most HA_OWN_CONFIGS_READ), then
// publishes an empty retained message on each.
// It refuses while the site's publisher is online. Blocking; nothing throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "mqtt/broker_session.h"
#include "mqtt/topics.h"

namespace mqtt {

inline constexpr std::chrono::seconds FORGET_SITE_CONNECT_LIMIT{30};

struct ForgetSiteResult {
    enum class Outcome { DONE, NOT_REACHED, SITE_ONLINE, STOPPED } outcome = Outcome::NOT_REACHED;
    size_t site_messages = 0;  // retained messages removed under PREFIX/SITE
    size_t configs = 0;        // Home Assistant configs removed
    size_t not_removed = 0;    // the broker did not take the removal
};

// `session` brings the broker's address and login; the rest is set here.
// `stop_requested` is polled while waiting (SIGINT ends it: nothing removed).
ForgetSiteResult forget_site(const Topics& topics, const std::string& ha_prefix, SessionOptions session,
                             const std::function<bool()>& stop_requested);

}  // namespace mqtt
