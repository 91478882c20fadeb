// The demo configurator's scene: plugs in a simulated dongle with a set of
// beacons that report on their own, so the program can be seen working
// without hardware.
#pragma once

namespace sim {

// Plugs in the demo dongle and its beacons. Call once, before the link starts.
void start_demo_scene();

}  // namespace sim
