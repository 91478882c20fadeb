// morv: the MORV beacon tool for scripts and shells, over the same link and
// core as the configurator window, with no GUI toolkit.
#include <cstdio>
#include <exception>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"

CLI::App* add_subcommand_with_footer(CLI::App& app, const char* name, const char* description)
{
    CLI::App* sub = app.add_subcommand(name, description);
    sub->footer(MORV_EXIT_CODES_HELP);
    return sub;
}

int main(int argc, char** argv)
{
    CLI::App app{"morv: list rf-dongles, watch beacon reports and configure MORV beacons", "morv"};
    app.footer(MORV_EXIT_CODES_HELP);
    app.require_subcommand(1);
    app.set_version_flag("--version", "morv 2.10");

    CommandSlot slot;
    for (const AddCommand add : MORV_COMMANDS)
        add(app, slot);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version end with 0; everything else is bad usage.
        const int code = app.exit(error);
        return code == 0 ? MORV_EXIT_DONE : MORV_EXIT_BAD_INPUT;
    }
    if (!slot.run)
        return MORV_EXIT_BAD_INPUT;

    install_stop_handlers();
    prepare_dongles();
    int code = MORV_EXIT_DONE;
    try {
        code = slot.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morv: %s\n", error.what());
        code = MORV_EXIT_BAD_INPUT;
    }
    std::fflush(stdout);
    finish_dongles();
    return code;
}
