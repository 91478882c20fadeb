// `morv publish`: the beacons the dongle hears, as retained states on an
// MQTT broker, and configure commands taken from it (see the README's MQTT
// section for the topics).
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace cli {

// Exit codes of `morv publish`.
inline constexpr int PUBLISH_EXIT_DONE = 0;
inline constexpr int PUBLISH_EXIT_FAILED = 1;  // the session could not be set up
inline constexpr int PUBLISH_EXIT_USAGE = 2;   // bad usage or bad input; nothing sent

// The environment variable that may hold the broker password.
inline constexpr const char* PASSWORD_ENV = "MORV_MQTT_PASSWORD";

struct PublishOptions {
    std::string broker;
    std::string cafile;
    std::string site;  // empty: the host name
    std::string topic_prefix = "morv";
    std::string username;
    std::string password_file;
    double min_interval_s = 1.0;
    double run_for_s = 0;  // 0: until SIGINT or SIGTERM
};

// Adds the `publish` subcommand to `app`; when it is chosen, `run` is set.
CLI::App* add_publish_command(CLI::App& app, PublishOptions& options);

// Runs the publisher over the link until SIGINT or SIGTERM (or --for). The
// caller must have blocked SIGINT and SIGTERM in every thread (see
// block_stop_signals) before any thread was started. Returns an exit code.
int run_publish(const PublishOptions& options);

// Blocks SIGINT and SIGTERM for the calling thread and the threads it starts
// afterwards, so that run_publish can wait for them.
void block_stop_signals();

}  // namespace cli
