// morv-test-scenes: the tool over the simulated dongle, for the tests and
// the benchmarks. Before the subcommand runs it plugs in a dongle chosen by
// MORV_DEMO_SCENE:
//   demo (default)  the configurator demo's dongle and beacons, as morv-demo
//   none            no dongle at all
//   no-permission   a dongle that this user may not open
//   deaf            the demo, but configure commands are never acknowledged
//   hostile         the demo, and beacon HOSTILE_SERIAL whose name is escape
//                   codes that would clear a terminal (ESC [ 2 J ESC [ H),
//                   TITLE_SERIAL whose name would set the terminal's title
//                   (ESC ] 0 ; PWN BEL), C1_SERIAL whose name starts with
//                   the one-byte CSI (0x9B) and FORMULA_SERIAL named as a
//                   spreadsheet formula (=1+2)
//   no-info         the demo, but the dongle never sends its firmware
//                   information frames
//   busy            a dongle that cannot be opened: every open fails with
//                   EBUSY, as when another program holds it
//   replug          the demo, but the dongle is pulled out 2 s after it
//                   came up and plugged in again 3 s later
//   two-dongles     the demo, and a second dongle (SECOND_SERIAL) plugged
//                   in after it, which hears beacon WING_SERIAL only; its
//                   frames are logged as "second_frame" lines
//   bench           MORV_DEMO_RATE beacon reports a second (default 1000)
//                   from MORV_DEMO_BEACONS interval beacons (default 20),
//                   for MORV_DEMO_SECONDS after the dongle came up (default
//                   60); then the beacons fall silent, so a run a little
//                   longer than that has seen every report the dongle sent
// With MORV_DEMO_LOG=FILE it writes, when the subcommand has ended, what the
// simulated dongle saw: every frame it received ("frame" and the payload in
// hex) and its counts ("stray_bytes N", "open_count N", "open_attempts N",
// with "second_" for the second dongle, "reports_sent N", "dropped_reports
// N"), and the CPU
// time of the simulated dongle's own thread ("sim_cpu_ms N"), which a
// measurement of the tool leaves out.
//
// None of this is shipped: morv-demo (cli/demo_dongles.cpp) plugs in the
// demo's dongle and reads no environment.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "core/protocol/protocol.h"
#include "sim/demo_scene.h"
#include "sim/sim.h"
#include "proc_stats.h"

namespace {

constexpr uint32_t BENCH_DEFAULT_RATE = 1000;
constexpr uint32_t BENCH_DEFAULT_BEACONS = 20;
constexpr uint32_t BENCH_FIRST_SERIAL = 500001;

constexpr uint32_t BENCH_DEFAULT_SECONDS = 60;

// Anything that transmits can name itself: this one's name drives a
// terminal unless the tool keeps it from doing so.
constexpr uint32_t HOSTILE_SERIAL = 100199;
constexpr char HOSTILE_NAME[] = "\x1b[2J\x1b[H";
constexpr uint16_t HOSTILE_INTERVAL_S = 4;
constexpr uint32_t TITLE_SERIAL = 100198;
constexpr char TITLE_NAME[] = "\x1b]0;PWN\x07";
constexpr uint32_t C1_SERIAL = 100197;
constexpr char C1_NAME[] = "\x9b" "31mC1";
constexpr uint32_t FORMULA_SERIAL = 100196;
constexpr char FORMULA_NAME[] = "=1+2";

// A gateway with two dongles: the second one's own beacon, heard by it only.
constexpr wchar_t SECOND_SERIAL[] = L"DEMO-0002";
constexpr uint32_t WING_SERIAL = 200201;
constexpr uint16_t WING_INTERVAL_S = 4;

std::shared_ptr<sim::Dongle> dongle;
std::shared_ptr<sim::Dongle> second_dongle;
bool scene_running = false;

constexpr auto REPLUG_UNPLUG_AFTER = std::chrono::seconds(2);
constexpr auto REPLUG_AWAY_FOR = std::chrono::seconds(3);

// The scene's timer (bench, replug): acts on the dongle at its times. Owned
// here; joined in finish_dongles, which wakes it first.
std::thread scene_timer;
std::mutex scene_mutex;
std::condition_variable scene_wake;
bool scene_done = false;

// With scene_mutex held: waits until the dongle came up; false when the
// scene ended first.
bool wait_enabled(std::unique_lock<std::mutex>& lock, sim::Dongle& dongle)
{
    while (!scene_done && !dongle.enabled())
        scene_wake.wait_for(lock, std::chrono::milliseconds(10));
    return !scene_done;
}

// With scene_mutex held: waits `time`; false when the scene ended first.
template <typename Duration>
bool wait_for(std::unique_lock<std::mutex>& lock, Duration time)
{
    return !scene_wake.wait_for(lock, time, [] { return scene_done; });
}

void run_bench_timer(std::shared_ptr<sim::Dongle> bench, std::vector<uint32_t> serials, uint32_t seconds)
{
    std::unique_lock<std::mutex> lock(scene_mutex);
    if (wait_enabled(lock, *bench))
        wait_for(lock, std::chrono::seconds(seconds));
    for (const uint32_t serial : serials)
        bench->set_beacon_silent(serial, true);
}

void run_replug_timer(std::shared_ptr<sim::Dongle> pulled)
{
    std::unique_lock<std::mutex> lock(scene_mutex);
    if (!wait_enabled(lock, *pulled) || !wait_for(lock, REPLUG_UNPLUG_AFTER))
        return;
    pulled->unplug();
    if (wait_for(lock, REPLUG_AWAY_FOR))
        pulled->replug();
}

// User and system time of one thread of this process, in milliseconds; -1
// where the system does not tell.
long thread_cpu_ms(long tid)
{
    const double seconds = proc_thread_cpu_s(tid);
    return seconds < 0 ? -1 : static_cast<long>(seconds * 1000.0);
}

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
    std::vector<uint32_t> serials;
    for (uint32_t i = 0; i < beacons; ++i) {
        sim::BeaconSpec beacon;
        beacon.serial = BENCH_FIRST_SERIAL + i;
        beacon.name = sim::beacon_name("BENCH" + std::to_string(i % 100));
        beacon.kind = 4;
        beacon.period_ms = std::max<uint32_t>(1, beacons * 1000 / rate);
        beacon.first_report_ms = i * beacon.period_ms / beacons;  // spread over one period
        dongle->add_beacon(beacon);
        serials.push_back(beacon.serial);
    }
    scene_timer = std::thread(run_bench_timer, dongle, serials, env_number("MORV_DEMO_SECONDS", BENCH_DEFAULT_SECONDS));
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
        dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
    if (scene == "hostile") {
        const std::pair<uint32_t, const char*> hostile[] = {
            {HOSTILE_SERIAL, HOSTILE_NAME}, {TITLE_SERIAL, TITLE_NAME}, {C1_SERIAL, C1_NAME},
            {FORMULA_SERIAL, FORMULA_NAME}};
        int first_report_ms = 100;
        for (const auto& [serial, name] : hostile) {
            sim::BeaconSpec beacon;
            beacon.serial = serial;
            beacon.name = sim::beacon_name(name);
            beacon.interval_s = HOSTILE_INTERVAL_S;
            beacon.first_report_ms = first_report_ms;
            first_report_ms += 50;
            dongle->add_beacon(beacon);
        }
    }
    if (scene == "busy")
        dongle->fail_opens_with(EBUSY);
    if (scene == "no-info")
        dongle->set_info_frames(false);
    if (scene == "replug")
        scene_timer = std::thread(run_replug_timer, dongle);
    if (scene == "two-dongles") {
        second_dongle = sim::plug(SECOND_SERIAL);
        sim::BeaconSpec beacon;
        beacon.serial = WING_SERIAL;
        beacon.name = sim::beacon_name("WING");
        beacon.interval_s = WING_INTERVAL_S;
        beacon.first_report_ms = 100;
        second_dongle->add_beacon(beacon);
    }
}

void finish_dongles()
{
    if (scene_timer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(scene_mutex);
            scene_done = true;
        }
        scene_wake.notify_all();
        scene_timer.join();
    }
    if (scene_running)
        sim::stop_demo_scene();
    if (!dongle)
        return;
    const std::string log_path = env_or("MORV_DEMO_LOG", "");
    if (log_path.empty())
        return;
    std::ofstream log(log_path);
    const auto log_frames = [&log](const sim::Dongle& from, const char* tag) {
        for (const sim::ReceivedFrame& frame : from.received_frames()) {
            log << tag;
            char hex[4];
            for (const uint8_t byte : frame.payload) {
                std::snprintf(hex, sizeof hex, " %02x", byte);
                log << hex;
            }
            log << "\n";
        }
    };
    log_frames(*dongle, "frame");
    if (second_dongle)
        log_frames(*second_dongle, "second_frame");
    // Bytes that reached a dongle's node outside hid_write (the program's
    // output on a descriptor that became the node), and how often each
    // dongle was opened.
    log << "stray_bytes " << dongle->stray_bytes().size() << "\n";
    log << "open_count " << dongle->open_count() << "\n";
    log << "open_attempts " << dongle->open_attempts() << "\n";
    if (second_dongle) {
        log << "second_stray_bytes " << second_dongle->stray_bytes().size() << "\n";
        log << "second_open_count " << second_dongle->open_count() << "\n";
        log << "second_open_attempts " << second_dongle->open_attempts() << "\n";
    }
    log << "reports_sent " << dongle->reports_sent() << "\n";
    log << "dropped_reports " << dongle->dropped_reports() << "\n";
    log << "sim_cpu_ms " << thread_cpu_ms(sim::thread_ids().worker) << "\n";
}
