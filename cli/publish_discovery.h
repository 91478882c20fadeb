// The options of `morv publish` that choose what is published and announce
// it to Home Assistant: --serial, --serials-file, --ha-discovery,
// --ha-prefix and --ha-forget-after.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "mqtt/broker_session.h"
#include "mqtt/publisher.h"
#include "mqtt/topics.h"

struct PublishDiscoveryOptions {
    std::vector<std::string> serials;
    std::string serials_file;
    bool ha_discovery = false;
    std::optional<std::string> ha_prefix;
    std::optional<std::string> ha_forget_after;
    std::string dongle_serial;  // the dongle's, for its Home Assistant device; set by the caller
};

void add_publish_discovery_options(CLI::App& publish, PublishDiscoveryOptions& options);

// Why these options do not go with --forget-site (which takes --ha-prefix
// only), or nullopt.
std::optional<std::string> check_forget_site_options(const PublishDiscoveryOptions& options);

// Checks the options and sets the publisher and the session up by them.
// Returns the exit code when they cannot be used (the message written).
std::optional<int> apply_publish_discovery_options(const PublishDiscoveryOptions& options, const mqtt::Topics& topics,
                                                   mqtt::Publisher& publisher, mqtt::SessionOptions& session);
