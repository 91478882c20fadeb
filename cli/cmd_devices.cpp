// morv devices: the dongles present and whether each can be opened.
#include <cstdio>

#include "cli/command.h"
#include "cli/dongle_check.h"
#include "cli/dongle_choice.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "core/text/safe_text.h"
#include "core/text/utf8.h"

namespace {

const char* access_text(DongleAccess access)
{
    switch (access) {
    case DongleAccess::OPENS: return "can be opened";
    case DongleAccess::NO_PERMISSION: return "no permission";
    // Any other failure lands here; run_devices appends the dongle's own reason, so the wording
    // can stay general.
    default: return "cannot be opened";
    }
}

int run_devices()
{
    // Every dongle is tried unless one is chosen: then only that one.
    std::vector<DongleFound> dongles;
    if (!dongle_option()) {
        dongles = find_dongles();
    } else {
        ChosenDongles chosen = choose_dongle(dongles_to_probe(), DongleUse::BRIEF, "morv devices");
        if (chosen.exit_code != MORV_EXIT_DONE)
            return chosen.exit_code;
        dongles = std::move(chosen.dongles);
    }
    bool permission_hint = false;
    for (const DongleFound& dongle : dongles) {
        // The serial number is the device's own text: shown harmlessly.
        const std::string serial = dongle.serial.empty() ? "-" : terminal_safe(utf8_from_wide(dongle.serial));
        std::string line = terminal_safe(dongle.path) + "\tserial " + serial + "\t" + access_text(dongle.access);
        if (dongle.access != DongleAccess::OPENS)
            line += " (" + terminal_safe(dongle.reason) + ")";
        out_write(line + "\n");
        permission_hint = permission_hint || dongle.access == DongleAccess::NO_PERMISSION;
    }
    if (permission_hint)
        out_write(std::string("To give the user at the seat access, copy the udev rule ") + DONGLE_UDEV_RULE +
                  " to /etc/udev/rules.d (a package puts it in /usr/lib/udev/rules.d), run `sudo udevadm control "
                  "--reload-rules && sudo udevadm trigger` and plug the dongle in again.\n");
    out_flush();
    // The same verdict as the other subcommands, without repeating it.
    for (const DongleFound& dongle : dongles)
        if (dongle.access == DongleAccess::OPENS)
            return MORV_EXIT_DONE;
    if (dongles.empty()) {
        print_message("morv", "no dongle found");
        return MORV_EXIT_NO_DONGLE;
    }
    return permission_hint ? MORV_EXIT_NO_PERMISSION : MORV_EXIT_NO_DONGLE;
}

}  // namespace

void add_devices_command(CLI::App& app, CommandSlot& slot)
{
    CLI::App* sub = add_subcommand_with_footer(
        app, "devices", "List the rf-dongles present (path, serial number) and whether each can be opened");
    // Parsing only stores the function; slot is held by reference and must outlive the callback.
    sub->callback([&slot] { slot.run = run_devices; });
}
