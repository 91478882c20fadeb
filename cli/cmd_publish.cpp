// morv publish: the beacons the dongle hears, as retained states on an MQTT
// broker, and configure commands taken from it (the topics are in the
// README and the man page).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <variant>

#include "cli/command.h"
#include "cli/dongle_check.h"
#include "cli/dongle_choice.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/number_option.h"
#include "cli/publish_discovery.h"
#include "link/link.h"
#include "mqtt/broker_session.h"
#include "mqtt/ca_file.h"
#include "mqtt/forget_site.h"
#include "mqtt/ha_discovery.h"
#include "mqtt/publisher.h"
#include "mqtt/topics.h"

namespace {

// The environment variable that may hold the broker password.
constexpr const char* PASSWORD_ENV = "MORV_MQTT_PASSWORD";

struct PublishOptions {
    std::string broker;
    std::string cafile;
    std::string site;  // empty: the host name
    std::string topic_prefix = "morv";
    std::string username;
    std::string password_file;
    std::string min_interval = "1";  // --min-interval as given
    double min_interval_s = 1.0;
    std::optional<std::string> run_for;  // --for as given
    double run_for_s = 0;  // 0: until SIGINT or SIGTERM
    bool forget_site = false;
};

PublishOptions options;
CLI::Option* site_option = nullptr;  // to tell --site '' from no --site
PublishDiscoveryOptions discovery_options;

constexpr std::chrono::milliseconds PUBLISH_DRAIN{2000};  // for the last messages at exit
const NumberRule MIN_INTERVAL_RULE{"--min-interval", "seconds", 0, false, 3600, false};
constexpr size_t HOST_NAME_BYTES = 256;
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

std::string host_name()
{
    char name[HOST_NAME_BYTES] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "site";
    return name;
}

void usage_error(const std::string& text)
{
    std::fprintf(stderr, "morv publish: %s\n", text.c_str());
}

// The password: from the file given, else from the environment; never from
// the command line. nullopt with a message when a file cannot be read.
std::optional<std::optional<std::string>> read_password(const PublishOptions& options)
{
    if (!options.password_file.empty()) {
        std::error_code error;
        std::ifstream file(options.password_file);
        // A folder opens as a stream on Linux and reads as nothing.
        if (!std::filesystem::is_regular_file(options.password_file, error) || !file) {
            usage_error("cannot read the password file " + options.password_file);
            return std::nullopt;
        }
        std::string line;
        std::getline(file, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty password is a file not yet filled in, not a password.
        if (line.empty()) {
            usage_error("the password file " + options.password_file +
                        " is empty: its first line must be the password");
            return std::nullopt;
        }
        return std::optional<std::string>(line);
    }
    if (const char* env = std::getenv(PASSWORD_ENV))
        return std::optional<std::string>(env);
    return std::optional<std::string>();
}

// Waits for SIGINT, SIGTERM or SIGHUP, until `seconds` have passed (0: no
// limit), or until another client has taken the session over too often.
void wait_for_stop(double seconds, const mqtt::BrokerSession& session)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!morv_stop_requested.load() && session.taken_over() < mqtt::TAKE_OVERS_TOLERATED) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= until)
            return;
        std::this_thread::sleep_for(STOP_POLL);
    }
}

int run_publish();
int run_forget_site(const mqtt::BrokerAddress& address, const std::string& site,
                    const std::optional<std::string>& password);

}  // namespace

void add_publish_command(CLI::App& app, CommandSlot& slot)
{
    CLI::App* publish = add_subcommand_with_footer(
        app, "publish",
        "Publish the beacons heard to an MQTT broker as retained states under PREFIX/SITE, and take\n"
        "configure commands from PREFIX/SITE/beacons/SERIAL/set. The broker password comes from\n"
        "--password-file or the environment variable MORV_MQTT_PASSWORD, never from the command\n"
        "line. Runs until SIGINT, SIGTERM or SIGHUP (or --for), also while no dongle is connected.");
    publish->add_option("--broker", options.broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")->required();
    publish->add_option("--cafile", options.cafile, "CA certificates for mqtts:// (default: the system's)")
        ->check(CLI::ExistingFile);
    site_option = publish->add_option("--site", options.site, "the site's topic level (default: the host name)");
    publish->add_option("--topic-prefix", options.topic_prefix, "first topic level(s)")->capture_default_str();
    publish->add_option("--username", options.username, "user name at the broker");
    publish->add_option("--password-file", options.password_file, "file whose first line is the password");
    publish->add_option("--min-interval", options.min_interval,
                        "shortest time in seconds between two states of one beacon (0-3600)")
        ->capture_default_str();
    publish->add_option("--for", options.run_for,
                        "stop after this many seconds (a decimal number above 0; default: run until stopped)");
    publish->add_flag("--forget-site", options.forget_site,
                      "remove this site's retained states, availability, status and Home Assistant configs "
                      "from the broker, then exit (the site's publisher must be stopped)");
    add_publish_discovery_options(*publish, discovery_options);
    publish->callback([&slot] { slot.run = run_publish; });
}

namespace {

// --forget-site: no dongle is looked at or opened.
int run_forget_site(const mqtt::BrokerAddress& address, const std::string& site,
                    const std::optional<std::string>& password)
{
    if (auto problem = check_forget_site_options(discovery_options)) {
        usage_error(*problem);
        return MORV_EXIT_BAD_INPUT;
    }
    const mqtt::Topics topics(options.topic_prefix, site);
    const std::string ha_prefix = discovery_options.ha_prefix.value_or(std::string(mqtt::DEFAULT_HA_PREFIX));
    if (auto problem = mqtt::check_topic_prefix(ha_prefix)) {
        usage_error("--ha-prefix: " + *problem);
        return MORV_EXIT_BAD_INPUT;
    }
    mqtt::SessionOptions session;
    session.address = address;
    session.cafile = options.cafile;
    session.username = options.username;
    session.password = options.username.empty() ? std::nullopt : password;
    const mqtt::ForgetSiteResult result =
        mqtt::forget_site(topics, ha_prefix, session, [] { return morv_stop_requested.load(); });
    using Outcome = mqtt::ForgetSiteResult::Outcome;
    switch (result.outcome) {
    case Outcome::NOT_REACHED:
        usage_error("could not reach the broker at " + options.broker + "; nothing removed");
        return MORV_EXIT_NOT_CONFIRMED;
    case Outcome::STOPPED:
        usage_error("stopped; nothing removed");
        return MORV_EXIT_NOT_CONFIRMED;
    case Outcome::SITE_ONLINE:
        usage_error("the publisher of " + topics.base() + " is online (" + topics.status() +
                    " says so); stop it first; nothing removed");
        return MORV_EXIT_NOT_CONFIRMED;
    case Outcome::DONE: break;
    }
    std::fprintf(stderr,
                 "morv publish: removed %zu retained messages under %s/ and %zu Home Assistant configs under "
                 "%s/\n",
                 result.site_messages, topics.base().c_str(), result.configs, ha_prefix.c_str());
    if (result.not_removed > 0) {
        usage_error(std::to_string(result.not_removed) + " removals were not taken by the broker; run it again");
        return MORV_EXIT_NOT_CONFIRMED;
    }
    return MORV_EXIT_DONE;
}

int run_publish()
{
    if (options.run_for) {
        const NumberRead read = read_number(*options.run_for, FOR_SECONDS_RULE);
        if (read.error) {
            usage_error(*read.error);
            return MORV_EXIT_BAD_INPUT;
        }
        if (read.note)
            usage_error(*read.note);
        options.run_for_s = read.value;
    }
    const NumberRead min_interval_read = read_number(options.min_interval, MIN_INTERVAL_RULE);
    if (min_interval_read.error) {
        usage_error(*min_interval_read.error);
        return MORV_EXIT_BAD_INPUT;
    }
    if (min_interval_read.note)
        usage_error(*min_interval_read.note);
    options.min_interval_s = min_interval_read.value;
    const auto address = mqtt::parse_broker_url(options.broker);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        usage_error(*problem);
        return MORV_EXIT_BAD_INPUT;
    }
    if (site_option != nullptr && site_option->count() > 0 && options.site.empty()) {
        usage_error("--site must not be empty (leave it out to use the host name)");
        return MORV_EXIT_BAD_INPUT;
    }
    const std::string site = options.site.empty() ? host_name() : options.site;
    if (auto problem = mqtt::check_topic_prefix(options.topic_prefix)) {
        usage_error(*problem);
        return MORV_EXIT_BAD_INPUT;
    }
    if (auto problem = mqtt::check_site(site)) {
        usage_error(*problem + (options.site.empty() ? " (taken from the host name; give --site)" : ""));
        return MORV_EXIT_BAD_INPUT;
    }
    if (auto problem = mqtt::check_user_name(options.username)) {
        usage_error("--username: " + *problem);
        return MORV_EXIT_BAD_INPUT;
    }
    if (!options.cafile.empty() && !std::get<mqtt::BrokerAddress>(address).tls) {
        usage_error("--cafile needs an mqtts:// broker");
        return MORV_EXIT_BAD_INPUT;
    }
    if (!options.cafile.empty())
        if (auto problem = mqtt::check_ca_file(options.cafile)) {
            usage_error(*problem);
            return MORV_EXIT_BAD_INPUT;
        }
    const auto password = read_password(options);
    if (!password)
        return MORV_EXIT_BAD_INPUT;
    if (*password && options.username.empty() && !options.password_file.empty()) {
        usage_error("--password-file needs --username");
        return MORV_EXIT_BAD_INPUT;
    }
    if (options.forget_site)
        return run_forget_site(std::get<mqtt::BrokerAddress>(address), site, *password);

    // A publisher runs for months: with several dongles it takes the one
    // chosen (and waits for it), never whichever is listed first.
    const ChosenDongles chosen = choose_dongle(dongles_to_probe(), DongleUse::LONG_RUNNING, "morv publish", true);
    if (chosen.exit_code != MORV_EXIT_DONE)
        return chosen.exit_code;
    const std::vector<DongleFound>& dongles = chosen.dongles;
    // A dongle this user may not open is worth stopping for (the udev rule
    // is named); none at all is not: the publisher says so on the broker
    // and the link takes the dongle when it is plugged in.
    if (dongles.empty()) {
        if (!dongle_option())  // a chosen one absent: said by choose_dongle
            std::fprintf(stderr, "morv publish: no dongle found yet; waiting for one\n");
    } else if (check_dongle_present(dongles) == MORV_EXIT_NO_PERMISSION) {
        return MORV_EXIT_NO_PERMISSION;
    }

    // The dongle's Home Assistant device carries its serial number: the one
    // chosen, or the only one present.
    if (dongles.size() == 1)
        for (const wchar_t c : dongles[0].serial)
            discovery_options.dongle_serial += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';

    const mqtt::Topics topics(options.topic_prefix, site);
    mqtt::SessionOptions session_options = mqtt::publisher_session_options(
        topics, std::get<mqtt::BrokerAddress>(address), "morv-publish:" + topics.base());
    session_options.cafile = options.cafile;
    session_options.username = options.username;
    session_options.password = options.username.empty() ? std::nullopt : *password;

    mqtt::BrokerSession session;
    const auto min_interval =
        std::chrono::milliseconds(static_cast<long long>(options.min_interval_s * 1000.0 + 0.5));
    mqtt::Publisher publisher(topics, min_interval, session, mqtt::link_publisher_hooks());
    if (auto exit_code = apply_publish_discovery_options(discovery_options, topics, publisher, session_options))
        return *exit_code;

    // What a killed run left is read before the site says it is online again.
    publisher.hold_status_until_caught_up();
    publisher.start();
    if (const std::string problem = session.start(session_options, publisher); !problem.empty()) {
        std::fprintf(stderr, "morv publish: %s\n", problem.c_str());
        publisher.stop();
        return MORV_EXIT_BAD_INPUT;
    }
    link_start(&publisher);
    std::fprintf(stderr, "morv publish: publishing to %s under %s/ (SIGINT, SIGTERM or SIGHUP stops)\n",
                 options.broker.c_str(), topics.base().c_str());

    wait_for_stop(options.run_for_s, session);
    const bool taken_over = session.taken_over() >= mqtt::TAKE_OVERS_TOLERATED;
    if (taken_over)
        std::fprintf(stderr, "morv publish: giving up: another client keeps taking over this site's session "
                             "(run one publisher per site)\n");

    // The dongle first, so no report arrives during the end; then the
    // publisher clears its states and says offline; then the session.
    link_shutdown();
    publisher.stop();
    session.stop(PUBLISH_DRAIN);
    const mqtt::PublisherStats stats = publisher.stats();
    std::fprintf(stderr,
                 "morv publish: %llu reports received, %llu applied, %llu beacon states published, "
                 "%llu held back by the rate, %llu removed, %llu results, %llu messages in all\n",
                 static_cast<unsigned long long>(stats.reports_received),
                 static_cast<unsigned long long>(stats.core.reports),
                 static_cast<unsigned long long>(stats.core.states_published),
                 static_cast<unsigned long long>(stats.core.states_held),
                 static_cast<unsigned long long>(stats.core.removals),
                 static_cast<unsigned long long>(stats.core.results),
                 static_cast<unsigned long long>(session.messages_published()));
    if (discovery_options.ha_discovery)
        std::fprintf(stderr, "morv publish: %llu Home Assistant configs sent, %llu removed\n",
                     static_cast<unsigned long long>(stats.core.discovery.configs),
                     static_cast<unsigned long long>(stats.core.discovery.removals));
    return taken_over ? MORV_EXIT_TAKEN_OVER : MORV_EXIT_DONE;
}

}  // namespace
