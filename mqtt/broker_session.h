// The session with the MQTT broker, over libmosquitto and MQTT 5: connects,
// keeps the last will "offline" on PREFIX/SITE/status, subscribes to the set
// commands, and reconnects with back-off (1 s doubling to 30 s), plain and
// TLS alike, for as long as it runs. It runs the network on a thread of its
// own; publish() only queues.
//
// Nothing is logged by the library; the session itself writes one line to
// standard error when the broker refuses it, the address cannot be reached
// or TLS fails (saying why: an unknown CA, a name mismatch, an expired
// certificate, a port that does not speak TLS), again at each attempt while
// it lasts (at most once a minute), and when another client takes the
// session over; never the password. Nothing throws.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mqtt/publisher_core.h"
#include "mqtt/subscription.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace mqtt {

inline constexpr int MQTT_DEFAULT_PORT = 1883;
inline constexpr int MQTTS_DEFAULT_PORT = 8883;
inline constexpr int KEEPALIVE_S = 30;
inline constexpr std::chrono::seconds RECONNECT_DELAY_FIRST{1};
inline constexpr std::chrono::seconds RECONNECT_DELAY_MAX{30};
// A problem that lasts is told again at each attempt, at most once in this.
inline constexpr std::chrono::seconds PROBLEM_REPEAT_MAX{60};
// Take-overs of our client id borne before the owner gives up: two
// publishers for one site would otherwise cut each other off for ever.
inline constexpr int TAKE_OVERS_TOLERATED = 3;

struct BrokerAddress {
    std::string host;
    int port = MQTT_DEFAULT_PORT;
    bool tls = false;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; an IPv6 host in brackets. The
// address, or why the text is not one.
std::variant<BrokerAddress, std::string> parse_broker_url(std::string_view url);

// Receives what the broker says, on the session's thread. Must not block.
class BrokerEvents {
public:
    // `session_kept`: the broker resumed the session of an earlier connection.
    virtual void broker_connected(bool session_kept) = 0;
    virtual void broker_disconnected() = 0;
    virtual void broker_message(std::string topic, std::string payload, size_t payload_size, int mid, int qos,
                                bool retain) = 0;
    // The broker has sent every retained message of this connection's
    // subscriptions (see SessionOptions::caught_up_topic).
    virtual void broker_caught_up() {}

protected:
    ~BrokerEvents() = default;
};

struct SessionOptions {
    BrokerAddress address;
    std::string cafile;                   // mqtts: the CA certificates; empty: the system's
    std::string username;                 // empty: no login
    std::optional<std::string> password;  // with username only
    std::string client_id;
    std::string will_topic;               // gets "offline", retained, when the session dies; empty: no will
    std::string subscription;             // the set commands; empty: none
    std::vector<std::string> more_subscriptions;  // with the same options
    std::vector<Subscription> own_option_subscriptions;  // each with the options it names
    std::string retained_states;          // empty, or a filter whose retained messages are wanted
    size_t message_copy_limit = 0;        // payload bytes copied per message; the size is passed whole
    // Empty, or a topic of our own: subscribed to last at every connection,
    // and one message sent to it. The broker sends the retained messages of
    // a subscription as it takes it, and our message after them: when it
    // comes back, all of them have arrived.
    std::string caught_up_topic;
};

class BrokerSession : public BrokerOutput {
public:
    BrokerSession() = default;
    ~BrokerSession();
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // Sets the session up and starts its thread; the first connection is
    // made on that thread. Empty on success, otherwise why it cannot start
    // (e.g. a CA file that cannot be read).
    std::string start(const SessionOptions& options, BrokerEvents& events);

    // Waits up to `drain` for the messages already published to be taken by
    // the broker, disconnects cleanly (the last will is not sent) and joins
    // the thread.
    void stop(std::chrono::milliseconds drain);

    // Queues a QoS 1 message; false when not connected or the library
    // refused it.
    bool publish(const std::string& topic, const std::string& payload, bool retain) override;

    uint64_t messages_published() const { return published_.load(); }
    // How often another client with our client id (a second publisher for
    // the site) was connected while we were cut off: the status it left
    // carries its mark, not ours.
    int taken_over() const { return taken_over_.load(); }

private:
    static void on_connect(mosquitto*, void* self, int rc, int flags);
    static void on_disconnect(mosquitto*, void* self, int reason, const mosquitto_property*);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property* properties);
    static std::string new_instance_id();
    mosquitto_property* instance_property() const;  // the caller frees it
    void check_status_writer(bool retained, const mosquitto_property* properties);
    static void on_publish(mosquitto*, void* self, int mid);
    void run();
    void report_problem(const std::string& text);
    int connect_failure(std::chrono::steady_clock::time_point attempt_began);
    std::string failure_text(int rc);

    mosquitto* mosq_ = nullptr;
    BrokerEvents* events_ = nullptr;
    SessionOptions options_;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> leaving_{false};  // stop() has begun the clean disconnect
    std::atomic<uint64_t> published_{0};
    std::atomic<int> taken_over_{0};
    std::atomic<int64_t> unconfirmed_{0};  // QoS 1 messages not yet acknowledged by the broker
    std::mutex wait_mutex_;  // for the back-off sleep, which stop() cuts short
    std::condition_variable wait_wake_;
    std::string last_problem_;  // session thread only: the problem told last, and when
    std::chrono::steady_clock::time_point last_told_{}, failing_since_{};
    std::chrono::milliseconds told_gap_{0};
    bool refused_ = false;      // session thread only: the broker refused this attempt
    bool unanswered_ = false;   // session thread only: connected, but no answer to MQTT's connect in time
    bool ever_connected_ = false, was_connected_before_ = false;  // session thread only
    std::string instance_;      // this run's own mark on the status it writes; set before the thread starts
};

}  // namespace mqtt
