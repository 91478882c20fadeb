// morv: the MORV beacon tool for scripts and shells, over the same link and
// core as the configurator window, with no GUI toolkit.
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "cli/argument_check.h"
#include "cli/command.h"
#include "cli/dongle_choice.h"
#include "cli/exit_codes.h"
#include "cli/help_text.h"
#include "cli/options_file.h"
#include "cli/link_session.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/text/safe_text.h"
#include "platform/standard_descriptors.h"

namespace {

// Help goes to a terminal at its width; into a file or pipe at this one.
constexpr size_t HELP_WIDTH_OFF_TERMINAL = 80;

std::string subcommand_list(const CLI::App& app)
{
    std::string list;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        list += (list.empty() ? "" : ", ") + sub->get_name();
    return list;
}

// The first word that is not an option must name a subcommand; say which
// word is unknown, with the list, rather than CLI11's "not expected".
bool check_subcommand_word(const CLI::App& app, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            if (sub->check_name(argv[i]))
                return true;
        print_message("morv", "\"" + terminal_safe(argv[i]) + "\" is not a subcommand; the subcommands are " +
                                  subcommand_list(app) + " (see morv --help)");
        return false;
    }
    return true;
}

// The program and subcommand that a parse error belongs to: "morv monitor".
std::string program_of(const CLI::App& app)
{
    std::string program = "morv";
    for (const CLI::App* sub : app.get_subcommands())
        program += " " + sub->get_name();
    return program;
}

int report_parse_error(CLI::App& app, const CLI::ParseError& error)
{
    std::ostringstream out, err;
    const int code = app.exit(error, out, err);
    if (code == 0) {  // help or version
        const size_t width = out_is_terminal() ? static_cast<size_t>(terminal_size().columns) : HELP_WIDTH_OFF_TERMINAL;
        out_write(wrap_help(out.str(), width));
        return finish_output("morv", MORV_EXIT_DONE);
    }
    const std::string program = program_of(app);
    print_message(program, usage_error_text(error) + " (see " + program + " --help)");
    return MORV_EXIT_BAD_INPUT;
}

}  // namespace

CLI::App* add_subcommand_with_footer(CLI::App& app, const char* name, const char* description)
{
    CLI::App* sub = app.add_subcommand(name, description);
    sub->footer(MORV_EXIT_CODES_HELP);
    return sub;
}

int main(int argc, char** argv)
{
    // Before anything opens a file: a descriptor number left free here
    // would go to the dongle's node, and the output with it. Without a
    // stand-in nothing can be written safely (not even why).
    if (!platform::hold_standard_descriptors())
        return MORV_EXIT_WRITE_FAILED;
    adopt_locale_arguments(argc, argv);
    CLI::App app{"morv: list rf-dongles, watch beacon reports and configure MORV beacons", "morv"};
    app.footer(MORV_EXIT_CODES_HELP);
    app.require_subcommand(1);
    app.set_version_flag("--version", "morv 2.10");

    CommandSlot slot;
    for (const AddCommand add : MORV_COMMANDS)
        add(app, slot);
    std::string options_file;  // read by expand_options_files, listed here for --help
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        add_dongle_option(*sub);
        sub->add_option(OPTIONS_FILE_OPTION, options_file,
                        "read options from FILE, one `name = value` a line (the option's name without its dashes)")
            ->type_name("FILE");
    }
    name_option_values(app);

    const OptionsExpansion expanded = expand_options_files(std::vector<std::string>(argv + 1, argv + argc));
    if (!expanded.error.empty()) {
        print_message("morv", terminal_safe(expanded.error));
        return MORV_EXIT_BAD_INPUT;
    }
    if (const std::optional<UsageError> usage = check_arguments(app, expanded.args, expanded.origins)) {
        print_message(usage->program, usage->text + " (see " + usage->program + " --help)");
        return MORV_EXIT_BAD_INPUT;
    }
    if (!check_subcommand_word(app, argc, argv))
        return MORV_EXIT_BAD_INPUT;
    remember_option_origins(expanded);
    std::vector<std::string> reversed_args(expanded.args.rbegin(), expanded.args.rend());  // as CLI11 takes them
    try {
        app.parse(reversed_args);
    } catch (const CLI::ParseError& error) {
        return report_parse_error(app, error);
    }
    if (!slot.run)
        return MORV_EXIT_BAD_INPUT;

    install_stop_handlers();
    prepare_dongles();
    int code = MORV_EXIT_DONE;
    try {
        code = slot.run();
    } catch (const std::exception& error) {
        print_message("morv", error.what());
        code = MORV_EXIT_BAD_INPUT;
    }
    code = finish_output(program_of(app), code);
    finish_dongles();
    return code;
}
