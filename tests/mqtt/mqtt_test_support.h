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
    bool submit(uint64_t job, const BeaconSettings& settings) override
    {
        if (full)
            return false;
        jobs.emplace_back(job, settings);
        return true;
    }
    bool full = false;
    std::vector<std::pair<uint64_t, BeaconSettings>> jobs;
};

using Report = std::array<uint8_t, 19>;

inline Report interval_report(uint32_t serial, const std::string& name, uint16_t interval, int8_t tx, int8_t rssi)
{
    Report r{};
    r[1] = 4;
    for (int i = 0; i < 4; ++i)
        r[2 + i] = static_cast<uint8_t>(serial >> (8 * i));
    r[6] = static_cast<uint8_t>(tx);
    r[7] = static_cast<uint8_t>(interval);
    r[8] = static_cast<uint8_t>(interval >> 8);
    for (size_t i = 0; i < name.size() && i < 8; ++i)
        r[9 + i] = static_cast<uint8_t>(name[i]);
    r[18] = static_cast<uint8_t>(rssi);
    return r;
}

inline Report battery_report(uint32_t serial, const std::string& name, uint8_t tenths, int8_t tx, int8_t rssi)
{
    Report r{};
    r[1] = 3;
    for (int i = 0; i < 4; ++i)
        r[2 + i] = static_cast<uint8_t>(serial >> (8 * i));
    r[6] = static_cast<uint8_t>(tx);
    r[7] = tenths;
    for (size_t i = 0; i < name.size() && i < 8; ++i)
        r[8 + i] = static_cast<uint8_t>(name[i]);
    r[17] = static_cast<uint8_t>(rssi);
    return r;
}

}  // namespace mqtt_test
