/*
 * Validates the text of the `morv publish` options and carries it over to an mqtt::Publisher and
 * an mqtt::SessionOptions. The option parser fills a PublishDiscoveryOptions, and
 * apply_publish_discovery_options then works from that. Each check there runs before the publisher
 * or the session is touched, so a refused call leaves both as they were. Messages go to standard
 * error from here, except in check_forget_site_options, which hands its message back.
 */
#include "cli/publish_discovery.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "cli/exit_codes.h"
#include "cli/number_option.h"
#include "core/settings/settings_check.h"
#include "mqtt/ha_discovery.h"
#include "mqtt/serial_filter.h"
#include "mqtt/set_command.h"

namespace {

constexpr double SECONDS_PER_DAY = 24 * 3600;
// 365 * SECONDS_PER_DAY is 31536000. read_number applies the rule later, in
// apply_publish_discovery_options; the option parser only stores the text.
const NumberRule FORGET_AFTER_RULE{"--ha-forget-after", "seconds", 1, false, 365 * SECONDS_PER_DAY, true};

void problem(const std::string& text)
{
    std::fprintf(stderr, "morv publish: %s\n", text.c_str());
}

// The serial numbers given, or nullopt with a message.
std::optional<std::set<uint32_t>> read_serials(const PublishDiscoveryOptions& options)
{
    // A set, so a number given twice, or by --serial and in the file as well, counts once.
    std::set<uint32_t> serials;
    for (const std::string& text : options.serials) {
        uint32_t serial = 0;
        // Written as its topic writes it: 0100101 would match no topic.
        if (auto error = mqtt::check_serial_segment(text, &serial)) {
            problem("--serial: " + *error);
            return std::nullopt;
        }
        serials.insert(serial);
    }
    if (!options.serials_file.empty()) {
        const std::string& path = options.serials_file;
        // With an error code the test does not throw: a missing path, like a folder or a pipe,
        // simply counts as no regular file.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            problem("--serials-file: " + path + " is not a readable file");
            return std::nullopt;
        }
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        // Copying an empty file sets the fail bit of `text`, not of `file`, so an empty file
        // passes the next test and is left to the count below.
        text << file.rdbuf();
        if (!file) {
            problem("--serials-file: cannot read " + path);
            return std::nullopt;
        }
        const size_t before = serials.size();
        if (auto bad = mqtt::read_serials_text(text.str(), path, &serials)) {
            problem("--serials-file: " + *bad);
            return std::nullopt;
        }
        // A file that adds nothing is refused only when it is the sole source. With one --serial
        // and a file of comments, the count is 1 before and after, and the run goes on with that
        // one beacon.
        if (serials.size() == before && options.serials.empty()) {
            problem("--serials-file: " + path + " names no serial number; nothing would be published");
            return std::nullopt;
        }
    }
    return serials;
}

}  // namespace

// The parser keeps references to the fields, so `options` must stay alive and in place until
// parsing is over.
void add_publish_discovery_options(CLI::App& publish, PublishDiscoveryOptions& options)
{
    publish.add_option("--serial", options.serials,
                       "publish only this beacon (repeat for more; default: every beacon heard)");
    publish.add_option("--serials-file", options.serials_file,
                       "publish only the beacons in this file (one serial number a line, # comments)");
    publish.add_flag("--ha-discovery", options.ha_discovery,
                     "announce the dongle and the beacons to Home Assistant (MQTT discovery)");
    publish.add_option("--ha-prefix", options.ha_prefix,
                       "Home Assistant's discovery prefix (default: homeassistant)");
    publish.add_option("--ha-forget-after", options.ha_forget_after,
                       "remove a beacon from Home Assistant after this many seconds of silence (default: 86400)");
}

std::optional<std::string> check_forget_site_options(const PublishDiscoveryOptions& options)
{
    if (!options.serials.empty() || !options.serials_file.empty())
        return std::string("--forget-site removes the whole site; it takes no --serial or --serials-file");
    if (options.ha_forget_after)
        return std::string("--forget-site takes no --ha-forget-after");
    return std::nullopt;
}

std::optional<int> apply_publish_discovery_options(const PublishDiscoveryOptions& options, const mqtt::Topics& topics,
                                                   mqtt::Publisher& publisher, mqtt::SessionOptions& session)
{
    // With both options given, the message names --ha-prefix only.
    if (!options.ha_discovery && (options.ha_prefix || options.ha_forget_after)) {
        problem(std::string(options.ha_prefix ? "--ha-prefix" : "--ha-forget-after") + " needs --ha-discovery");
        return MORV_EXIT_BAD_INPUT;
    }
    mqtt::HaOptions ha;
    if (options.ha_prefix) {
        if (auto bad = mqtt::check_topic_prefix(*options.ha_prefix)) {
            problem("--ha-prefix: " + *bad);
            return MORV_EXIT_BAD_INPUT;
        }
        ha.prefix = *options.ha_prefix;
    }
    if (options.ha_forget_after) {
        const NumberRead read = read_number(*options.ha_forget_after, FORGET_AFTER_RULE);
        if (read.error) {
            problem(*read.error);
            return MORV_EXIT_BAD_INPUT;
        }
        // A note is no refusal: it is shown and the value is used.
        if (read.note)
            problem(*read.note);
        // The cast drops a fraction: 90.7 would become 90 seconds.
        ha.forget_after = std::chrono::seconds(static_cast<long long>(read.value));
    }
    // Without either serial option this is an empty set, which is a success; nullopt alone means
    // failure.
    const std::optional<std::set<uint32_t>> serials = read_serials(options);
    if (!serials)
        return MORV_EXIT_BAD_INPUT;
    // Decided by the options given, not by the set's size: without them no filter is installed and
    // every beacon heard is published.
    if (!options.serials.empty() || !options.serials_file.empty())
        publisher.limit_serials(mqtt::SerialFilter(*serials));
    if (options.ha_discovery) {
        ha.seed = std::random_device{}();
        ha.dongle_serial = options.dongle_serial;
        publisher.enable_ha_discovery(ha);
        // Built from the same `ha` the publisher was given, so both work with one prefix. They are
        // added to what the session already holds.
        for (mqtt::Subscription& subscription : mqtt::ha_subscriptions(ha, topics))
            session.own_option_subscriptions.push_back(std::move(subscription));
    }
    return std::nullopt;
}
