// morv info: connects and prints the firmware texts the dongle reports.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/command.h"
#include "cli/dongle_check.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/output.h"
#include "core/text/safe_text.h"
#include "core/text/utf8.h"
#include "core/table/about_text.h"

namespace {

// The dongle sends its information frames on its own after bring-up.
constexpr auto INFO_TIMEOUT = std::chrono::seconds(5);

int run_info()
{
    std::vector<DongleFound> dongles;
    std::optional<LinkSession> session;
    if (const int code = open_session(session, DongleUse::BRIEF, "morv info", &dongles); code != MORV_EXIT_DONE)
        return code;
    const auto deadline = SteadyClock::now() + INFO_TIMEOUT;
    while ((link_device_firmware_text().empty() || link_module_firmware_text().empty()) &&
           SteadyClock::now() < deadline && !morv_stop_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::string device = link_device_firmware_text();
    const std::string module = link_module_firmware_text();
    // Empty versions would read as a dongle without firmware: say what
    // did not come instead.
    if (device.empty() || module.empty()) {
        const long seconds = static_cast<long>(INFO_TIMEOUT.count());
        print_message("morv info", device.empty() && module.empty()
                                       ? "the dongle sent no firmware information within " +
                                             std::to_string(seconds) + " s of coming up"
                                       : std::string("the dongle sent no ") + (device.empty() ? "device" : "module") +
                                             " firmware information within " + std::to_string(seconds) +
                                             " s of coming up");
        return MORV_EXIT_NO_DONGLE;
    }
    // The texts are the dongle's own: never passed to a terminal raw.
    std::string text;
    for (const DongleFound& dongle : dongles)
        if (dongle.access == DongleAccess::OPENS) {
            text += "dongle: " + terminal_safe(dongle.path) + " (serial " + terminal_safe(utf8_from_wide(dongle.serial)) + ")\n";
            break;
        }
    text += "device firmware: " + terminal_safe(utf8_from_latin1(device)) + "\n";
    text += "module firmware: " + terminal_safe(utf8_from_latin1(module)) + "\n";
    // The About box's last line, word for word.
    const std::wstring about = about_message(device, module);
    text += "about box: " + terminal_safe(utf8_from_wide(about.substr(about.rfind(L"\r\n") + 2))) + "\n";
    out_write(text);
    out_flush();
    return MORV_EXIT_DONE;
}

}  // namespace

void add_info_command(CLI::App& app, CommandSlot& slot)
{
    CLI::App* sub = add_subcommand_with_footer(
        app, "info", "Connect to the dongle and print its device and module firmware versions");
    sub->callback([&slot] { slot.run = run_info; });
}
