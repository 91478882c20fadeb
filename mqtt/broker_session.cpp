#include "mqtt/broker_session.h"

#include "mqtt/tls_diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>

#include <poll.h>
#include <sys/socket.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace mqtt {

namespace {

constexpr int QOS_AT_LEAST_ONCE = 1;
// The longest one pass of the network loop waits for traffic, and so about how late run() notices
// stopping_ while the connection is idle.
constexpr int LOOP_TIMEOUT_MS = 100;
constexpr const char* SYSTEM_CA_PATH = "/etc/ssl/certs";
constexpr const char* WILL_PAYLOAD = "offline";
constexpr const char* INSTANCE_PROPERTY = "morv-run";
constexpr std::string_view MQTT_SCHEME = "mqtt://";
constexpr std::string_view MQTTS_SCHEME = "mqtts://";
constexpr int MAX_PORT = 65535;
// A connection attempt that neither fails nor completes in this time is
// given up and tried again after the back-off.
constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
constexpr std::chrono::milliseconds TLS_DIAGNOSIS_TIMEOUT{5000};

// libmosquitto's process-wide set-up, once.
void init_library_once()
{
    // A static local is initialised once even when several threads arrive together; the clean-up
    // is registered only after the set-up has run.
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
    // One closing slash is forgiven; a path or a second slash stays in the text and fails the host
    // or port check.
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    std::string_view port_text;
    bool has_port = false;
    // An IPv6 host holds colons itself, so the port may only be looked for after the closing
    // bracket. In "[::1]:8884" the bracket closes at index 4, and substr(1, 3) is "::1".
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
        // The first colon ends the host. An IPv6 address without brackets is therefore turned
        // down: "fe80::1" splits into host "fe80" and port text ":1", which is no number.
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
        // from_chars stops at the first character it cannot use, so the end must be checked as
        // well: "1883x" parses as 1883 but leaves the x over. A bare colon with nothing after it
        // is an error too, not the default port.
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
    // The thread must be joined before thread_ is destroyed, or the program would terminate. A
    // drain of zero skips the wait for acknowledgements, but the short wait for the DISCONNECT
    // still applies.
    stop(std::chrono::milliseconds(0));
}

std::string BrokerSession::start(const SessionOptions& options, BrokerEvents& events)
{
    init_library_once();
    options_ = options;
    events_ = &events;
    // A clean start, and (MQTT 5, no session expiry given) a session that
    // ends with the connection: the broker keeps no command for us while we
    // are away, so none is carried out late, however long we were gone.
    mosq_ = mosquitto_new(options_.client_id.c_str(), true, this);
    if (mosq_ == nullptr)
        return "could not create the MQTT client (out of memory or a bad client id)";
    mosquitto_threaded_set(mosq_, true);
    // MQTT 5: only its retain-as-published option lets a retained set
    // command be told from a live one, and its user properties let the
    // status name the run that wrote it (see check_status_writer).
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_with_flags_callback_set(mosq_, on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
    mosquitto_message_v5_callback_set(mosq_, on_message);
    mosquitto_publish_callback_set(mosq_, on_publish);
    instance_ = new_instance_id();
    mosquitto_property* will_properties = options_.will_topic.empty() ? nullptr : instance_property();
    if (!options_.will_topic.empty() &&
        mosquitto_will_set_v5(mosq_, options_.will_topic.c_str(), static_cast<int>(std::strlen(WILL_PAYLOAD)),
                              WILL_PAYLOAD, QOS_AT_LEAST_ONCE, true, will_properties) != MOSQ_ERR_SUCCESS) {
        mosquitto_property_free_all(&will_properties);
        return "could not set the last will";
    }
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
    // A new problem is told at once; the same one again at each attempt,
    // but no more often than the gap, which grows with the back-off up to
    // PROBLEM_REPEAT_MAX: the journal shows that it is still trying.
    const auto now = std::chrono::steady_clock::now();
    if (text == last_problem_ && now - last_told_ < told_gap_)
        return;
    if (text == last_problem_) {
        told_gap_ = std::min(told_gap_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(PROBLEM_REPEAT_MAX));
    } else {
        last_problem_ = text;
        failing_since_ = now;
        told_gap_ = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_FIRST) / 2;
    }
    last_told_ = now;
    const auto failing_s = std::chrono::duration_cast<std::chrono::seconds>(now - failing_since_).count();
    if (failing_s < 1)
        std::fprintf(stderr, "morv publish: %s\n", text.c_str());
    else
        std::fprintf(stderr, "morv publish: %s (still failing after %lld s)\n", text.c_str(),
                     static_cast<long long>(failing_s));
}

int BrokerSession::connect_failure(std::chrono::steady_clock::time_point attempt_began)
{
    // libmosquitto looks at a TLS connection that the broker refused only
    // when the keep-alive runs out (30 s): the socket's pending error tells
    // at once, for plain and TLS alike.
    const int fd = mosquitto_socket(mosq_);
    if (fd >= 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            errno = error;
            return MOSQ_ERR_ERRNO;
        }
        // The TLS layer's first write may have taken the error already: a
        // socket hung up before it was ever connected was refused.
        pollfd poll_fd{fd, POLLOUT, 0};
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        if (poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLHUP) != 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 && errno == ENOTCONN) {
            errno = ECONNREFUSED;
            return MOSQ_ERR_ERRNO;
        }
    }
    if (std::chrono::steady_clock::now() - attempt_began > CONNECT_TIMEOUT) {
        // A server that took the connection (and the TLS handshake) but
        // never answers MQTT's connect is reached: "timed out" would send
        // the operator after the network instead of the server.
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        unanswered_ = fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
        errno = ETIMEDOUT;
        return MOSQ_ERR_ERRNO;
    }
    return MOSQ_ERR_SUCCESS;
}

std::string BrokerSession::failure_text(int rc)
{
    const std::string where = "the broker at " + options_.address.host + ":" + std::to_string(options_.address.port);
    const int error = errno;
    if (options_.address.tls && rc != MOSQ_ERR_EAI) {
        // A refusal, a hang-up or a broken handshake all look alike from
        // libmosquitto's side: a connection of our own tells them apart.
        const TlsDiagnosis probe = diagnose_tls(options_.address.host, options_.address.port, options_.cafile,
                                                SYSTEM_CA_PATH, TLS_DIAGNOSIS_TIMEOUT);
        if (!probe.reason.empty())
            return "cannot reach " + where + " over TLS: " + probe.reason + "; trying again";
        if (rc == MOSQ_ERR_TLS)
            return "cannot reach " + where + " over TLS: the TLS handshake failed; trying again";
    }
    if (unanswered_)
        return where + " took the connection" + (options_.address.tls ? " and the TLS handshake" : "") +
               " but did not answer MQTT's connect within " + std::to_string(CONNECT_TIMEOUT.count()) +
               " s (is it an MQTT broker, or overloaded?); trying again";
    if (rc == MOSQ_ERR_ERRNO)
        return "cannot reach " + where + " (" + std::strerror(error) + "); trying again";
    if (rc == MOSQ_ERR_EAI)
        return "cannot reach " + where + " (the host name is not known); trying again";
    return "lost " + where + " (" + mosquitto_strerror(rc) + "); trying again";
}

void BrokerSession::run()
{
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_FIRST);
    auto attempt_began = std::chrono::steady_clock::now();
    int rc = mosquitto_connect_async(mosq_, options_.address.host.c_str(), options_.address.port, KEEPALIVE_S);
    while (!stopping_) {
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(mosq_, LOOP_TIMEOUT_MS, 1);
        if (rc == MOSQ_ERR_SUCCESS && !connected_ && !refused_ && !leaving_)
            rc = connect_failure(attempt_began);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_)
                delay = std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_FIRST);
            continue;
        }
        if (stopping_)
            break;
        if (!refused_ && !leaving_)  // a refusal was told by on_connect
            report_problem(failure_text(rc));
        refused_ = false;
        unanswered_ = false;
        if (connected_.exchange(false))
            events_->broker_disconnected();
        {
            std::unique_lock lock(wait_mutex_);
            wait_wake_.wait_for(lock, delay, [&] { return stopping_.load(); });
        }
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_DELAY_MAX));
        if (!stopping_) {
            attempt_began = std::chrono::steady_clock::now();
            rc = mosquitto_reconnect_async(mosq_);
        }
    }
}

void BrokerSession::stop(std::chrono::milliseconds drain)
{
    if (mosq_ == nullptr)
        return;
    if (thread_.joinable()) {
        const auto until = std::chrono::steady_clock::now() + drain;
        // A lost connection ends the drain early, as no acknowledgement can arrive then.
        while (connected_ && unconfirmed_ > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Set before the disconnect, so that run() does not report the ending we asked for as a
        // problem.
        leaving_ = true;
        mosquitto_disconnect(mosq_);
        // Let the loop write the DISCONNECT before it is told to end.
        const auto flush_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (connected_ && std::chrono::steady_clock::now() < flush_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            // The flag is set under the mutex of the back-off wait. Otherwise it could change
            // between that wait's check and its sleep, and the wake-up would be lost for up to 30
            // s.
            std::lock_guard lock(wait_mutex_);
            stopping_ = true;
        }
        wait_wake_.notify_all();
        thread_.join();
    }
    // Only after the join, since run() uses the client to its end. No other thread may be in
    // publish() by now either: mosq_ is a plain pointer. After a failed start() there is no
    // thread, and this is all that is left to do.
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

bool BrokerSession::publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (!connected_ || mosq_ == nullptr)
        return false;
    int mid = 0;
    // Counted before queueing, because the acknowledgement may reach on_publish on the session
    // thread before the call below returns. Counting afterwards would miss that decrement and
    // leave stop() waiting out its drain.
    unconfirmed_ += 1;
    // The status names the run that wrote it, so that a later run of ours
    // can tell that another was connected in between.
    mosquitto_property* properties = topic == options_.will_topic ? instance_property() : nullptr;
    const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), QOS_AT_LEAST_ONCE, retain, properties);
    // Unlike the will, a publish leaves the property list with the caller, on success and on
    // failure.
    mosquitto_property_free_all(&properties);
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
        self->refused_ = true;
        self->report_problem(std::string("the broker refused the connection: ") + mosquitto_reason_string(rc) +
                             "; trying again");
        return;
    }
    self->last_problem_.clear();
    const int command_options = MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_NO_LOCAL;
    if (!self->options_.subscription.empty())
        mosquitto_subscribe_v5(mosq, nullptr, self->options_.subscription.c_str(), QOS_AT_LEAST_ONCE,
                               command_options, nullptr);
    for (const std::string& filter : self->options_.more_subscriptions)
        mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), QOS_AT_LEAST_ONCE, command_options, nullptr);
    // Who wrote the status last: another client with our id, if not us.
    if (!self->options_.will_topic.empty())
        mosquitto_subscribe_v5(mosq, nullptr, self->options_.will_topic.c_str(), QOS_AT_LEAST_ONCE, 0, nullptr);
    // What an earlier run left retained; our own live states do not come back.
    if (!self->options_.retained_states.empty())
        mosquitto_subscribe_v5(mosq, nullptr, self->options_.retained_states.c_str(), QOS_AT_LEAST_ONCE,
                               MQTT_SUB_OPT_NO_LOCAL, nullptr);
    for (const Subscription& more : self->options_.own_option_subscriptions) {
        const int options = (more.no_local ? MQTT_SUB_OPT_NO_LOCAL : 0) |
                            (more.retain_as_published ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0);
        mosquitto_subscribe_v5(mosq, nullptr, more.filter.c_str(), QOS_AT_LEAST_ONCE, options, nullptr);
    }
    if (!self->options_.caught_up_topic.empty()) {
        const char* topic = self->options_.caught_up_topic.c_str();
        mosquitto_subscribe_v5(mosq, nullptr, topic, QOS_AT_LEAST_ONCE, 0, nullptr);
        mosquitto_publish_v5(mosq, nullptr, topic, static_cast<int>(self->instance_.size()), self->instance_.data(),
                             QOS_AT_LEAST_ONCE, false, nullptr);
    }
    self->unconfirmed_ = 0;  // what was in flight is sent again by the library or superseded
    self->connected_ = true;
    self->was_connected_before_ = self->ever_connected_;
    self->ever_connected_ = true;
    constexpr int SESSION_PRESENT = 0x01;  // CONNACK flag
    self->events_->broker_connected((flags & SESSION_PRESENT) != 0);
}

void BrokerSession::on_disconnect(mosquitto*, void* self_ptr, int, const mosquitto_property*)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    if (self->connected_.exchange(false))
        self->events_->broker_disconnected();
}

void BrokerSession::on_message(mosquitto*, void* self_ptr, const mosquitto_message* message,
                               const mosquitto_property* properties)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    const std::string& status = self->options_.will_topic;
    if (message->topic != nullptr && !status.empty() && message->topic == status) {
        self->check_status_writer(message->retain, properties);
        return;
    }
    const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    if (message->topic != nullptr && !self->options_.caught_up_topic.empty() &&
        message->topic == self->options_.caught_up_topic) {
        // Ours, from this run: another run's (same client id, taken over) is none of our business.
        if (size == self->instance_.size() && std::memcmp(message->payload, self->instance_.data(), size) == 0)
            self->events_->broker_caught_up();
        return;
    }
    const size_t copied = std::min(size, self->options_.message_copy_limit);
    std::string payload;
    if (copied > 0)
        payload.assign(static_cast<const char*>(message->payload), copied);
    self->events_->broker_message(message->topic ? message->topic : "", std::move(payload), size, message->mid,
                                  message->qos, message->retain);
}

std::string BrokerSession::new_instance_id()
{
    std::random_device random;
    // 16 hex digits for 64 bits, and the closing zero: 2 * 8 + 1 = 17.
    char text[2 * sizeof(uint64_t) + 1];
    const uint64_t value = (static_cast<uint64_t>(random()) << 32) | random();
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

mosquitto_property* BrokerSession::instance_property() const
{
    // Built anew on each call, because the will keeps its list while a publish gives it back to be
    // freed.
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, INSTANCE_PROPERTY, instance_.c_str());
    return properties;
}

void BrokerSession::check_status_writer(bool retained, const mosquitto_property* properties)
{
    // Mosquitto closes a connection whose client id another client takes
    // without saying why; what tells is the retained status found on
    // resubscribing, when another run wrote it since we last did. A live
    // status is our own; at our first connection it is an earlier run's.
    if (!retained || !was_connected_before_)
        return;
    std::string writer;
    bool first = true;
    // Walks all user properties. The read returns the property it found, or null at the end; from
    // the second round on it must skip the current one, or it would find the same one for ever.
    // The library allocates name and value, so both are freed each round.
    for (const mosquitto_property* p = properties; p != nullptr; first = false) {
        char* name = nullptr;
        char* value = nullptr;
        p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, !first);
        if (p != nullptr && name != nullptr && std::strcmp(name, INSTANCE_PROPERTY) == 0 && value != nullptr)
            writer = value;
        std::free(name);
        std::free(value);
    }
    // A status without a mark says nothing about who wrote it and is not counted.
    if (writer.empty() || writer == instance_)
        return;
    // fetch_add returns the count before, so the first take-over is told as 1. Nothing is stopped
    // here; the owner reads taken_over() and decides.
    const int count = taken_over_.fetch_add(1) + 1;
    // Told every time: each one cut this publisher off the broker.
    std::fprintf(stderr,
                 "morv publish: another publisher with this client id (%s) took over the session while this one "
                 "was connected (%d of %d); run one publisher per site\n",
                 options_.client_id.c_str(), count, TAKE_OVERS_TOLERATED);
}

void BrokerSession::on_publish(mosquitto*, void* self_ptr, int)
{
    auto* self = static_cast<BrokerSession*>(self_ptr);
    // on_connect sets the count to zero, yet acknowledgements of messages sent again may still
    // follow; without this check they would take it below zero.
    if (self->unconfirmed_ > 0)
        self->unconfirmed_ -= 1;
}

}  // namespace mqtt
