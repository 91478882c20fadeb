#include "sim/demo_scene.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Before bring-up the scene looks often, so its own timetable starts within
// a few milliseconds of the sim's; after it, it sleeps until its next event.
constexpr milliseconds BRING_UP_POLL{10};
constexpr milliseconds SCENE_IDLE_WAKE{1000};
// The sim never sends a battery beacon on its own: the scene thread times
// each of its reports, so it can move the beacon's signal in between.
constexpr uint32_t DRIVEN_IDLE_MS = 3600 * 1000;
constexpr int DRIFT_RANGE_DB = 8;   // how far a wandering signal strays from its start
constexpr int INTERVAL_NOISE_DB = 3;
constexpr int BATTERY_NOISE_DB = 2;
constexpr uint32_t SCENE_RANDOM_SEED = 2024;

struct IntervalBeacon {
    uint32_t serial;
    const char* name;
    uint16_t interval_s;
    int8_t tx_level;
    int8_t rssi;
    uint32_t first_report_ms;
};

struct BatteryBeacon {
    uint32_t serial;
    const char* name;
    uint8_t battery_tenths;
    uint32_t period_ms;
    int8_t tx_level;
    int8_t rssi;
    uint32_t first_report_ms;
};

// Eight 0xFF bytes: a beacon without a name.
constexpr char UNNAMED[] = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";

// Heard in the order of first_report_ms (of both tables together, at least
// 300 ms apart), so the list starts sorted that way.
constexpr IntervalBeacon INTERVAL_BEACONS[] = {
    {DEMO_FIRST_SERIAL, "BEACON01", 4, 0, -52, 200},
    {DEMO_LATIN1_SERIAL, "K\xFC" "che", 10, -10, -67, 900},  // Latin-1: "Küche"
    {DEMO_UNNAMED_SERIAL, UNNAMED, 20, 5, -81, 1500},
    {100106, "ENTRANCE", 8, -10, -74, 2400},
    {DEMO_FADING_SERIAL, "Terrace", 6, -20, -84, 2700},
    {100109, "Workshop", 14, 0, -62, 3000},
    {DEMO_LATE_SERIAL, "Visitor", 5, 5, -58, DEMO_LATE_FIRST_REPORT_MS},
};

constexpr BatteryBeacon BATTERY_BEACONS[] = {
    {100104, "Garage", 29, 6000, -20, -88, 600},
    {100105, "Office", 33, 12000, 0, -47, 1200},
    {DEMO_EMPTY_BATTERY_SERIAL, "Cellar", 0, 15000, -10, -79, 1800},
    {100111, "Stairs", 30, 9000, -30, -70, 2100},
};

// One battery beacon whose reports the scene thread times.
struct DrivenBeacon {
    uint32_t serial;
    int8_t start_rssi;
    uint32_t period_ms;
    uint32_t first_report_ms;
    int drift = 0;  // dB away from start_rssi
    Clock::time_point due{};
};

// The scene thread's world. The mutex guards only `stop`; it is a leaf,
// never held while the dongle is called.
struct Scene {
    std::shared_ptr<Dongle> dongle;
    std::vector<DrivenBeacon> driven;
    std::minstd_rand random{SCENE_RANDOM_SEED};
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// The running scene; touched only by start_demo_scene and stop_demo_scene,
// under scene_owner_mutex. Left alive at exit when nobody stopped it: the
// thread then ends with the process (the sim's own state is never destroyed).
std::mutex scene_owner_mutex;
Scene* running_scene = nullptr;

// Moves the beacon's signal one step and has the sim pass on one report.
// Safe against configure commands: the program sends those only to interval
// beacons, so nobody else changes a battery beacon's settings.
void send_driven_report(Scene& scene, DrivenBeacon& beacon)
{
    BeaconSpec settings;
    if (!scene.dongle->beacon(beacon.serial, &settings))
        return;
    std::uniform_int_distribution<int> step(-1, 1);
    beacon.drift = std::clamp(beacon.drift + step(scene.random), -DRIFT_RANGE_DB, DRIFT_RANGE_DB);
    settings.rssi = static_cast<int8_t>(beacon.start_rssi + beacon.drift);
    settings.first_report_ms = 0;  // at once
    scene.dongle->add_beacon(settings);
}

void run_scene(Scene& scene)
{
    std::optional<Clock::time_point> came_up;  // the dongle's first bring-up
    bool faded = false;
    Clock::time_point wake_at = Clock::now() + BRING_UP_POLL;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(scene.mutex);
            if (scene.wake.wait_until(lock, wake_at, [&scene] { return scene.stop; }))
                return;
        }
        const Clock::time_point now = Clock::now();
        const bool up = scene.dongle->enabled();
        if (!came_up) {
            if (!up) {
                wake_at = now + BRING_UP_POLL;
                continue;
            }
            // The sim times the interval beacons from this moment too.
            came_up = now;
            for (DrivenBeacon& b : scene.driven)
                b.due = now + milliseconds(b.first_report_ms);
        }
        const Clock::time_point fade_at = *came_up + milliseconds(DEMO_SILENT_AFTER_MS);
        if (!faded && now >= fade_at) {
            scene.dongle->set_beacon_silent(DEMO_FADING_SERIAL, true);
            faded = true;
        }
        wake_at = now + SCENE_IDLE_WAKE;
        if (!faded)
            wake_at = std::min(wake_at, fade_at);
        for (DrivenBeacon& b : scene.driven) {
            if (now >= b.due) {
                // Passed on only while the dongle is up, like every report.
                if (up)
                    send_driven_report(scene, b);
                b.due += milliseconds(b.period_ms);
                if (b.due <= now)
                    b.due = now + milliseconds(b.period_ms);
            }
            wake_at = std::min(wake_at, b.due);
        }
    }
}

}  // namespace

void start_demo_scene()
{
    stop_demo_scene();

    auto scene = std::make_unique<Scene>();
    scene->dongle = plug(L"DEMO-0001");
    scene->dongle->set_firmware_texts("1.27", "12A3456");

    for (const IntervalBeacon& b : INTERVAL_BEACONS) {
        BeaconSpec settings;
        settings.serial = b.serial;
        settings.name = beacon_name(b.name);
        settings.kind = 4;
        settings.interval_s = b.interval_s;
        settings.tx_level = b.tx_level;
        settings.rssi = b.rssi;
        settings.rssi_noise = INTERVAL_NOISE_DB;
        settings.first_report_ms = b.first_report_ms;
        scene->dongle->add_beacon(settings);
    }
    for (const BatteryBeacon& b : BATTERY_BEACONS) {
        BeaconSpec settings;
        settings.serial = b.serial;
        settings.name = beacon_name(b.name);
        settings.kind = 3;
        settings.battery_tenths = b.battery_tenths;
        settings.tx_level = b.tx_level;
        settings.rssi = b.rssi;
        settings.rssi_noise = BATTERY_NOISE_DB;
        settings.period_ms = DRIVEN_IDLE_MS;
        settings.first_report_ms = DRIVEN_IDLE_MS;
        scene->dongle->add_beacon(settings);
        scene->driven.push_back(DrivenBeacon{b.serial, b.rssi, b.period_ms, b.first_report_ms});
    }

    Scene* raw = scene.get();
    scene->thread = std::thread([raw] { run_scene(*raw); });
    std::lock_guard<std::mutex> lock(scene_owner_mutex);
    running_scene = scene.release();
}

std::shared_ptr<Dongle> demo_scene_dongle()
{
    std::lock_guard<std::mutex> lock(scene_owner_mutex);
    return running_scene ? running_scene->dongle : nullptr;
}

void stop_demo_scene()
{
    Scene* scene = nullptr;
    {
        std::lock_guard<std::mutex> lock(scene_owner_mutex);
        scene = running_scene;
        running_scene = nullptr;
    }
    if (!scene)
        return;
    {
        std::lock_guard<std::mutex> lock(scene->mutex);
        scene->stop = true;
    }
    scene->wake.notify_all();
    scene->thread.join();
    delete scene;
}

}  // namespace sim
