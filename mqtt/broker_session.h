// The session with the MQTT broker, over libmosquitto: connects, keeps the
// last will "offline" on PREFIX/SITE/status, subscribes to the set commands,
// and reconnects with back-off (1 s doubling to 30 s) for as long as it
// runs. It runs the network on a thread of its own; publish() only queues.
//
// Nothing is logged by the library; the session itself writes one line to
// standard error when the broker refuses it or the address cannot be
// reached, and never the password. Nothing throws.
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

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

inline constexpr int MQTT_DEFAULT_PORT = 1883;
inline constexpr int MQTTS_DEFAULT_PORT = 8883;
inline constexpr int KEEPALIVE_S = 30;
inline constexpr std::chrono::seconds RECONNECT_DELAY_FIRST{1};
inline constexpr std::chrono::seconds RECONNECT_DELAY_MAX{30};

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

protected:
    ~BrokerEvents() = default;
};

struct SessionOptions {
    BrokerAddress address;
    std::string cafile;                   // mqtts: the CA certificates; empty: the system's
    std::string username;                 // empty: no login
    std::optional<std::string> password;  // with username only
    std::string client_id;
    std::string will_topic;               // gets "offline", retained, when the session dies
    std::string subscription;             // the set commands
    std::vector<std::string> more_subscriptions;  // e.g. Home Assistant's status
    size_t message_copy_limit = 0;        // payload bytes copied per message; the size is passed whole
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

private:
    static void on_connect(mosquitto*, void* self, int rc, int flags);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_publish(mosquitto*, void* self, int mid);
    void run();
    void report_problem(const std::string& text);

    mosquitto* mosq_ = nullptr;
    BrokerEvents* events_ = nullptr;
    SessionOptions options_;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> published_{0};
    std::atomic<int64_t> unconfirmed_{0};  // QoS 1 messages not yet acknowledged by the broker
    std::mutex wait_mutex_;  // for the back-off sleep, which stop() cuts short
    std::condition_variable wait_wake_;
    std::string last_problem_;  // session thread only: each problem is told once
};

}  // namespace mqtt
