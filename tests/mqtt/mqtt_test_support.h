// Fakes for the publisher's rules: a broker that records what it is given,
// a configure queue that records what would go to the dongle, and beacon
// reports built byte by byte.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mqtt/publisher_core.h"
#include "report_bytes.h"

namespace mqtt_test {

struct Sent {
    std::string topic, payload;
    bool retain;
};

class FakeBroker : public mqtt::BrokerOutput {
public:
    bool publish(const std::string& topic, const std::string& payload, bool retain) override
    {
        if (!up)
            return false;
        sent.push_back({topic, payload, retain});
        return true;
    }
    std::vector<Sent> on(const std::string& topic) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.topic == topic)
                out.push_back(s);
        return out;
    }
    bool up = true;
    std::vector<Sent> sent;
};

class FakeConfigure : public mqtt::ConfigureSink {
public:
    bool submit(uint64_t job, const BeaconSettings& settings, mqtt::SteadyTime deadline) override
    {
        if (full)
            return false;
        jobs.emplace_back(job, settings);
        deadlines.push_back(deadline);
        waiting.push_back(job);
        return true;
    }
    bool cancel(uint64_t job) override
    {
        return std::erase(waiting, job) > 0;
    }
    // The queue's thread took the command: it can no longer be cancelled.
    void take(uint64_t job) { std::erase(waiting, job); }
    bool full = false;
    std::vector<std::pair<uint64_t, BeaconSettings>> jobs;
    std::vector<mqtt::SteadyTime> deadlines;
    std::vector<uint64_t> waiting;  // submitted, not yet taken or cancelled
};

using report_bytes::Report;
using report_bytes::battery_report;
using report_bytes::interval_report;

}  // namespace mqtt_test
