// morv-demo: the tool over the simulated dongle. Before the subcommand runs
// it plugs in a dongle chosen by MORV_DEMO_SCENE (read only by this build):
//   demo (default)  the configurator demo's dongle and beacons
//   none            no dongle at all
//   no-permission   a dongle that this user may not open
//   deaf            the demo, but configure commands are never acknowledged
//   bench           MORV_DEMO_RATE beacon reports a second (default 1000)
//                   from MORV_DEMO_BEACONS interval beacons (default 20)
// With MORV_DEMO_LOG=FILE it writes, when the subcommand has ended, what the
// simulated dongle saw: every frame it received ("frame" and the payload in
// hex) and its counts ("reports_sent N", "dropped_reports N").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "cli/command.h"
#include "sim/demo_scene.h"
#include "sim/sim.h"

namespace {

constexpr uint32_t BENCH_DEFAULT_RATE = 1000;
constexpr uint32_t BENCH_DEFAULT_BEACONS = 20;
constexpr uint32_t BENCH_FIRST_SERIAL = 500001;
constexpr uint8_t CONFIGURE_COMMAND = 0x2D;

std::shared_ptr<sim::Dongle> dongle;
bool scene_running = false;

std::string env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

uint32_t env_number(const char* name, uint32_t fallback)
{
    const std::string text = env_or(name, "");
    const unsigned long value = text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, 10);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

void plug_bench_dongle()
{
    dongle = sim::plug(L"SIM-BENCH");
    const uint32_t rate = env_number("MORV_DEMO_RATE", BENCH_DEFAULT_RATE);
    const uint32_t beacons = env_number("MORV_DEMO_BEACONS", BENCH_DEFAULT_BEACONS);
    for (uint32_t i = 0; i < beacons; ++i) {
        sim::BeaconSpec beacon;
        beacon.serial = BENCH_FIRST_SERIAL + i;
        beacon.name = sim::beacon_name("BENCH" + std::to_string(i % 100));
        beacon.kind = 4;
        beacon.period_ms = std::max<uint32_t>(1, beacons * 1000 / rate);
        beacon.first_report_ms = i * beacon.period_ms / beacons;  // spread over one period
        dongle->add_beacon(beacon);
    }
}

}  // namespace

void prepare_dongles()
{
    const std::string scene = env_or("MORV_DEMO_SCENE", "demo");
    if (scene == "none")
        return;
    if (scene == "bench") {
        plug_bench_dongle();
        return;
    }
    sim::start_demo_scene();
    scene_running = true;
    dongle = sim::demo_scene_dongle();
    if (scene == "no-permission")
        dongle->deny_permission(true);
    if (scene == "deaf")
        dongle->set_ack_policy(CONFIGURE_COMMAND, sim::AckPolicy{true, 0, 1});
}

void finish_dongles()
{
    if (scene_running)
        sim::stop_demo_scene();
    if (!dongle)
        return;
    const std::string log_path = env_or("MORV_DEMO_LOG", "");
    if (log_path.empty())
        return;
    std::ofstream log(log_path);
    for (const sim::ReceivedFrame& frame : dongle->received_frames()) {
        log << "frame";
        char hex[4];
        for (const uint8_t byte : frame.payload) {
            std::snprintf(hex, sizeof hex, " %02x", byte);
            log << hex;
        }
        log << "\n";
    }
    log << "reports_sent " << dongle->reports_sent() << "\n";
    log << "dropped_reports " << dongle->dropped_reports() << "\n";
}
