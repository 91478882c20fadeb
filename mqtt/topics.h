// Topic names of the MQTT publisher, all under PREFIX/SITE:
//   PREFIX/SITE/status                  "online" / "offline" (retained; last will)
//   PREFIX/SITE/dongle                  firmware texts and connection (retained)
//   PREFIX/SITE/beacons/SERIAL          a beacon's latest state (retained)
//   PREFIX/SITE/beacons/SERIAL/set      configure commands to that beacon
//   PREFIX/SITE/beacons/SERIAL/result   what became of each command
//   PREFIX/SITE/result                  results of commands whose topic names
//                                       no usable beacon topic
// Plain strings; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt {

inline constexpr std::string_view DEFAULT_TOPIC_PREFIX = "morv";

// Why a topic prefix or site name cannot be used, or nullopt when it can.
// A prefix may have several levels ("a/b"); a site is one level. Neither may
// be empty, hold an empty level, a wildcard (+ #), a NUL, or start with $.
std::optional<std::string> check_topic_prefix(std::string_view prefix);
std::optional<std::string> check_site(std::string_view site);

class Topics {
public:
    // prefix and site must have passed the checks above.
    Topics(std::string_view prefix, std::string_view site);

    const std::string& base() const { return base_; }
    std::string status() const;
    std::string dongle() const;
    std::string beacon(uint32_t serial) const;
    std::string set_filter() const;  // the subscription: base/beacons/+/set
    // The result topic for a set command sent to base/beacons/SEGMENT/set:
    // base/beacons/SEGMENT/result when SEGMENT can stand in a topic name,
    // otherwise base/result.
    std::string result_for(std::string_view segment) const;

    // SEGMENT of a topic base/beacons/SEGMENT/set; nullopt for any other topic.
    std::optional<std::string> set_segment(std::string_view topic) const;

private:
    std::string base_;
};

}  // namespace mqtt
