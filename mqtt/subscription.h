// A topic filter and the MQTT 5 options the broker hands its messages over
// with. Each subscriber of the publisher says what it needs of the retain
// flag and of its own messages; the session only passes that on.
#pragma once

#include <string>

namespace mqtt {

struct Subscription {
    std::string filter;
    // Messages this client id publishes are not sent back to it. Mosquitto
    // still delivers what is retained on subscribing, even when the same
    // client id left it there in an earlier run.
    bool no_local = false;
    // The retain flag as its sender set it. Without it a live message
    // arrives unretained, so the flag tells what was held from before.
    bool retain_as_published = false;
};

}  // namespace mqtt
