// The demo configurator's scene: plugs in a simulated dongle with a set of
// beacons that report on their own, so the program can be seen working
// without hardware.
//
// About ten beacons, interval and battery reporters mixed, sending every 4 to
// 20 s: one without a name (eight 0xFF bytes), one with a Latin-1 name, a
// battery beacon whose voltage byte is 0, one that falls silent
// DEMO_SILENT_AFTER_MS after the dongle came up, one that is first heard
// DEMO_LATE_FIRST_REPORT_MS after it. RSSI carries a little noise on every
// report, and the battery beacons' signal wanders slowly besides.
//
// The timed events run on a scene thread, owned by the scene: it starts with
// start_demo_scene and ends in stop_demo_scene (or with the process).
#pragma once

#include <cstdint>
#include <memory>

#include "sim/sim.h"

namespace sim {

inline constexpr uint32_t DEMO_SILENT_AFTER_MS = 30000;
inline constexpr uint32_t DEMO_LATE_FIRST_REPORT_MS = 20000;

// The scene's beacons, by serial number, for tests that look at them.
inline constexpr uint32_t DEMO_FIRST_SERIAL = 100101;    // interval, 4 s, heard first
inline constexpr uint32_t DEMO_LATIN1_SERIAL = 100102;   // "Küche"
inline constexpr uint32_t DEMO_UNNAMED_SERIAL = 100103;  // eight 0xFF name bytes
inline constexpr uint32_t DEMO_EMPTY_BATTERY_SERIAL = 100107;  // voltage byte 0
inline constexpr uint32_t DEMO_FADING_SERIAL = 100108;   // silent after DEMO_SILENT_AFTER_MS
inline constexpr uint32_t DEMO_LATE_SERIAL = 100110;     // first heard after DEMO_LATE_FIRST_REPORT_MS

// Plugs in the demo dongle and its beacons and starts the scene thread. Call
// before the link starts. A scene already running is stopped first.
void start_demo_scene();

// The running scene's dongle, for demos that change how it behaves; null
// when no scene runs.
std::shared_ptr<Dongle> demo_scene_dongle();

// Stops the scene thread and waits for it; it ends at once.
// The dongle stays plugged in. Nothing happens when no scene runs.
void stop_demo_scene();

}  // namespace sim
