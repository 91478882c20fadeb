// Topic names of the MQTT publisher, all under PREFIX/SITE:
//   PREFIX/SITE/status                  "online" / "offline" (retained; last will)
//   PREFIX/SITE/dongle                  firmware texts and connection (retained)
//   PREFIX/SITE/beacons/SERIAL          a beacon's latest state (retained)
//   PREFIX/SITE/beacons/SERIAL/availability  "online" while it is heard, else
//                                       "offline" (retained)
//   PREFIX/SITE/beacons/SERIAL/set      configure commands to that beacon
//   PREFIX/SITE/beacons/SERIAL/result   what became of each command
//   PREFIX/SITE/result                  results of commands whose topic names
//                                       no usable beacon topic
//   PREFIX/SITE/set, PREFIX/SITE/X/set  misplaced commands, refused
// Plain strings; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mqtt {

inline constexpr std::string_view DEFAULT_TOPIC_PREFIX = "morv";

// Why a topic prefix or site name cannot be used, or nullopt when it can.
// A prefix may have several levels ("a/b"); a site is one level. Neither may
// be empty, hold an empty level, a wildcard (+ #), a NUL, or start with $;
// both must be UTF-8 without control characters or noncharacters.
std::optional<std::string> check_topic_prefix(std::string_view prefix);
std::optional<std::string> check_site(std::string_view site);
// The broker's user name: UTF-8 without control characters or noncharacters.
std::optional<std::string> check_user_name(std::string_view user);

class Topics {
public:
    // prefix and site must have passed the checks above.
    Topics(std::string_view prefix, std::string_view site);

    const std::string& base() const { return base_; }
    std::string status() const;
    std::string dongle() const;
    std::string caught_up() const;  // the session's own marker (not retained), see SessionOptions
    std::string beacon(uint32_t serial) const;
    std::string availability(uint32_t serial) const;
    std::string set_filter() const;  // the subscription: base/beacons/+/set
    std::string states_filter() const;  // base/beacons/+
    // The serial of a beacon state topic written as beacon() writes it.
    std::optional<uint32_t> state_serial(std::string_view topic) const;
    // The result topic for a set command sent to base/beacons/SEGMENT/set:
    // base/beacons/SEGMENT/result when SEGMENT can stand in a topic name,
    // otherwise base/result.
    std::string result_for(std::string_view segment) const;

    // Where a sender who guessed the command topic wrong may have put a set
    // command (base/set, base/beacons/set, base/dongle/set ...): subscribed
    // to as well, so that such a command is refused instead of unanswered.
    std::vector<std::string> misplaced_set_filters() const;
    bool is_misplaced_set(std::string_view topic) const;
    std::string site_result() const;  // base/result

    // SEGMENT of a topic base/beacons/SEGMENT/set; nullopt for any other topic.
    std::optional<std::string> set_segment(std::string_view topic) const;

    // A topic this site's publisher retains (status, dongle, a beacon's state
    // or availability) or takes commands on. Another site may live below
    // base/ (prefix "morv/hall-3" and site "x" is morv/hall-3/x/...): its
    // topics are none of these.
    bool is_own(std::string_view topic) const;

private:
    std::string base_;
};

}  // namespace mqtt
