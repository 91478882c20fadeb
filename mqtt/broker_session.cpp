#include "mqtt/broker_session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include <mosquitto.h>

namespace mqtt {

namespace {

constexpr int QOS_AT_LEAST_ONCE = 1;
constexpr int LOOP_TIMEOUT_MS = 100;
constexpr const char* SYSTEM_CA_PATH = "/etc/ssl/certs";
constexpr const char* WILL_PAYLOAD = "offline";
constexpr std::string_view MQTT_SCHEME = "mqtt://";
constexpr std::string_view MQTTS_SCHEME = "mqtts://";
constexpr int MAX_PORT = 65535;

// libmosquitto's process-wide set-up, once.
void init_library_once()
{
    static const int done = [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
        return 0;
    }();
    (void)done;
}

}  // namespace

std::variant<BrokerAddress, std::string> parse_broker_url(std::string_view url)
{
    BrokerAddress address;
    if (url.starts_with(MQTTS_SCHEME)) {
        address.tls = true;
        address.port = MQTTS_DEFAULT_PORT;
        url.remove_prefix(MQTTS_SCHEME.size());
    } else if (url.starts_with(MQTT_SCHEME)) {
        url.remove_prefix(MQTT_SCHEME.size());
    } else {
        return std::string("the broker must be given as mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    std::string_view port_text;
    bool has_port = false;
    if (url.starts_with("[")) {
        const size_t close = url.find(']');
        if (close == std::string_view::npos)
            return std::string("the broker address has an unclosed [");
        address.host = std::string(url.substr(1, close - 1));
        const std::string_view rest = url.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":"))
            return std::string("unexpected text after the broker's host: ") + std::string(rest);
        has_port = !rest.empty();
        if (has_port)
            port_text = rest.substr(1);
    } else {
        const size_t colon = url.find(':');
        address.host = std::string(url.substr(0, colon));
        has_port = colon != std::string_view::npos;
        if (has_port)
            port_text = url.substr(colon + 1);
    }
    if (address.host.empty())
        return std::string("the broker address has no host");
    if (address.host.find_first_of("/@?# ") != std::string::npos)
        return std::string("the broker's host may not contain / @ ? # or blanks: ") + address.host;
    if (has_port) {
        int port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
            port > MAX_PORT)
            return std::string("the broker's port must be a number from 1 to 65535");
        address.port = port;
    }
    return address;
}

BrokerSession::~BrokerSession()
{
    stop(std::chrono::milliseconds(0));
}

std::string BrokerSession::start(const SessionOptions& options, BrokerEvents& events)
{
    init_library_once();
    options_ = options;
    events_ = &events;
    // Not a clean session: the broker keeps the subscription and the QoS 1
    // commands sent while the connection is down.
    mosq_ = mosquitto_new(options_.client_id.c_str(), false, this);
    if (mosq_ == nullptr)
        return "could not create the MQTT client (out of memory or a bad client id)";
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_with_flags_callback_set(mosq_, on_connect);
    mosquitto_disconnect_callback_set(mosq_, on_disconnect);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_publish_callback_set(mosq_, on_publish);
    if (mosquitto_will_set(mosq_, options_.will_topic.c_str(), static_cast<int>(std::strlen(WILL_PAYLOAD)),
                           WILL_PAYLOAD, QOS_AT_LEAST_ONCE, true) != MOSQ_ERR_SUCCESS)
        return "could not set the last will";
    if (!options_.username.empty() &&
        mosquitto_username_pw_set(mosq_, options_.username.c_str(),
                                  options_.password ? options_.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS)
        return "could not set the user name";
    if (options_.address.tls) {
        const char* cafile = options_.cafile.empty() ? nullptr : options_.cafile.c_str();
        const char* capath = cafile ? nullptr : SYSTEM_CA_PATH;
        const int rc = mosquitto_tls_set(mosq_, cafile, capath, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return std::string("could not use the CA certificates: ") + mosquitto_strerror(rc);
    }
    thread_ = std::thread([this] { run(); });
    return "";
}

void BrokerSession::report_problem(const std::string& text)
{
    if (text == last_problem_)
        return;
    last_problem_ = text;
    std::fprintf(stderr, "morv publish: %s\n", text.c_str());
}

void BrokerSession::run()
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_FIRST);
    int rc = mosquitto_connect_async(mosq_, options_.address.host.c_str(), options_.address.port, KEEPALIVE_S);
    while (!stopping_) {
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(mosq_, LOOP_TIMEOUT_MS, 1);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_)
                delay = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_FIRST);
            continue;
        }
        if (stopping_)
            break;
        if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_TLS)
            report_problem("cannot reach the broker at " + options_.address.host + ":" +
                           std::to_string(options_.address.port) + " (" + mosquitto_strerror(rc) +
                           "); trying again");
        if (connected_.exchange(false))
            events_->broker_disconnected();
        {
            std::unique_lock lock(wait_mutex_);
            wait_wake_.wait_for(lock, delay, [&] { return stopping_.load(); });
        }
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_MAX));
        if (!stopping_)
            rc = mosquitto_reconnect_async(mosq_);
    }
}

void BrokerSession::stop(std::chrono::milliseconds drain)
{
    if (mosq_ == nullptr)
        return;
    if (thread_.joinable()) {
        const auto until = std::chrono::steady_clock::now() + drain;
        while (connected_ && unconfirmed_ > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mosquitto_disconnect(mosq_);
        // Let the loop write the DISCONNECT before it is told to end.
        const auto flush_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (connected_ && std::chrono::steady_clock::now() < flush_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            std::lock_guard lock(wait_mutex_);
            stopping_ = true;
        }
        wait_wake_.notify_all();
        thread_.join();
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

bool BrokerSession::publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (!connected_ || mosq_ == nullptr)
        return false;
    int mid = 0;
    unconfirmed_ += 1;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     QOS_AT_LEAST_ONCE, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        unconfirmed_ -= 1;
        return false;
    }
    published_ += 1;
    return true;
}

void BrokerSession::on_connect(mosquitto* mosq, void* self_ptr, int rc, int flags)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    if (rc != 0) {
        self->report_problem(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        return;
    }
    self->last_problem_.clear();
    mosquitto_subscribe(mosq, nullptr, self->options_.subscription.c_str(), QOS_AT_LEAST_ONCE);
    for (const std::string& more : self->options_.more_subscriptions)
        mosquitto_subscribe(mosq, nullptr, more.c_str(), QOS_AT_LEAST_ONCE);
    self->unconfirmed_ = 0;  // what was in flight is sent again by the library or superseded
    self->connected_ = true;
    constexpr int SESSION_PRESENT = 0x01;  // CONNACK flag
    self->events_->broker_connected((flags & SESSION_PRESENT) != 0);
}

void BrokerSession::on_disconnect(mosquitto*, void* self_ptr, int)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    if (self->connected_.exchange(false))
        self->events_->broker_disconnected();
}

void BrokerSession::on_message(mosquitto*, void* self_ptr, const mosquitto_message* message)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    const size_t copied = std::min(size, self->options_.message_copy_limit);
    std::string payload;
    if (copied > 0)
        payload.assign(static_cast<const char*>(message->payload), copied);
    self->events_->broker_message(message->topic ? message->topic : "", std::move(payload), size, message->mid,
                                  message->qos, message->retain);
}

void BrokerSession::on_publish(mosquitto*, void* self_ptr, int)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    if (self->unconfirmed_ > 0)
        self->unconfirmed_ -= 1;
}

}  // namespace mqtt
