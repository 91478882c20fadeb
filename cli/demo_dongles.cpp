// morv-demo: the tool over the configurator demo's simulated dongle and
// beacons, plugged in before the subcommand runs and taken away after it.
#include "cli/command.h"
#include "sim/demo_scene.h"

void prepare_dongles()
{
    sim::start_demo_scene();
}

void finish_dongles()
{
    sim::stop_demo_scene();
}
