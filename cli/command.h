// The subcommands of the morv tool. Each lives in a file of its own and adds
// itself to the parser with an add_*_command function; when the parser picks
// it, its callback stores what to run in `run`, which returns the exit code.
// A new subcommand is one more file and one more entry in MORV_COMMANDS.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

struct CommandSlot {
    std::function<int()> run;
};

using AddCommand = void (*)(CLI::App& app, CommandSlot& slot);

void add_devices_command(CLI::App& app, CommandSlot& slot);
void add_info_command(CLI::App& app, CommandSlot& slot);
void add_monitor_command(CLI::App& app, CommandSlot& slot);
void add_configure_command(CLI::App& app, CommandSlot& slot);

inline constexpr AddCommand MORV_COMMANDS[] = {
    add_devices_command,
    add_info_command,
    add_monitor_command,
    add_configure_command,
};

// A subcommand with the shared help footer (the exit codes).
CLI::App* add_subcommand_with_footer(CLI::App& app, const char* name, const char* description);

// Runs before the first subcommand touches a dongle and after the last: the
// demo build plugs in its simulated dongle here; the real build does nothing.
void prepare_dongles();
void finish_dongles();
