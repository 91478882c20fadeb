// The `morv` command-line tool; as `morv-demo` (MORV_DEMO defined) it runs
// over the simulated dongle with the demo scene.
#include <CLI/CLI.hpp>

#include "cli/publish_command.h"

#ifdef MORV_DEMO
#include "sim/demo_scene.h"
#endif

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the stop signals
    // to the main thread.
    cli::block_stop_signals();

    CLI::App app("morv: the MORV beacon configurator's command-line tool");
    app.require_subcommand(1);
    cli::PublishOptions publish_options;
    CLI::App* publish = cli::add_publish_command(app, publish_options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : cli::PUBLISH_EXIT_USAGE;
    }
#ifdef MORV_DEMO
    sim::start_demo_scene();
#endif
    int code = 0;
    if (publish->parsed())
        code = cli::run_publish(publish_options);
#ifdef MORV_DEMO
    sim::stop_demo_scene();
#endif
    return code;
}
