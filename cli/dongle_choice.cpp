/*
 * Narrows the dongles listed to the one a subcommand will use and tells the link which that is.
 * The value of the option lives in one variable of this file, filled when the command line is
 * parsed and read when the choice is made. Without a value the number of dongles and the kind of
 * use decide; with one, a matching path is tried first, then a serial number, then the case that
 * nothing matches. The choice has to come before the link is started, as open_session does it.
 */
#include "cli/dongle_choice.h"

#include <climits>
#include <cstdlib>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "core/text/safe_text.h"
#include "core/text/utf8.h"
#include "link/link.h"

namespace {

// Shared by the subcommands that add the option; empty means that --dongle was not given, which
// differs from an empty text given with it.
std::optional<std::string> chosen;

// The node a path names, symlinks followed; the path as given when it does
// not exist (yet). Windows has no links to device paths: there the path is
// compared as hidapi lists it.
std::string resolved_path(const std::string& path)
{
#ifdef _WIN32
    return path;
#else
    char resolved[PATH_MAX];
    // realpath returns null on any failure, not just for a missing node, and the path is then used
    // as given.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
#endif
}

std::string serial_of(const DongleFound& dongle)
{
    return utf8_from_wide(dongle.serial);
}

// "SIM-0001 at /dev/hidraw3, SIM-0002 at /dev/hidraw4": the device's own
// serial text shown harmlessly.
std::string dongle_list(const std::vector<DongleFound>& dongles)
{
    std::string list;
    for (const DongleFound& dongle : dongles) {
        const std::string serial = dongle.serial.empty() ? "(no serial)" : terminal_safe(serial_of(dongle));
        list += (list.empty() ? "" : ", ") + serial + " at " + terminal_safe(dongle.path);
    }
    return list;
}

}  // namespace

void add_dongle_option(CLI::App& subcommand)
{
    subcommand.add_option("--dongle", chosen,
                          "the dongle to use when several are plugged in: its serial number or its device path, "
                          "as `morv devices` lists them")
        ->type_name("SERIAL|PATH");
}

const std::optional<std::string>& dongle_option()
{
    return chosen;
}

ChosenDongles choose_dongle(const std::vector<DongleFound>& listed, DongleUse use, const std::string& program,
                            bool absent_is_fine)
{
    ChosenDongles result;
    if (!chosen) {
        // None or one present: there is nothing to choose, so the link gets an empty choice. With
        // none the loop does nothing and the caller sees an empty list.
        if (listed.size() < 2) {
            result.dongles = listed;
            for (DongleFound& dongle : result.dongles)
                probe_dongle(dongle);
            link_choose_dongle({});
            return result;
        }
        // Returns before any probe, so that no dongle is opened, and leaves result.dongles empty.
        if (use == DongleUse::LONG_RUNNING) {
            print_message(program, std::to_string(listed.size()) + " dongles are plugged in (" + dongle_list(listed) +
                                       "): choose one with --dongle SERIAL or --dongle PATH");
            result.exit_code = MORV_EXIT_BAD_INPUT;
            return result;
        }
        // The first that opens; those after it are left alone.
        result.dongles = listed;
        for (DongleFound& dongle : result.dongles) {
            probe_dongle(dongle);
            if (dongle.access == DongleAccess::OPENS) {
                print_message(program, std::to_string(listed.size()) + " dongles are plugged in; using " +
                                           terminal_safe(serial_of(dongle)) + " at " + terminal_safe(dongle.path) +
                                           " (choose with --dongle)");
                link_choose_dongle({L"", dongle.path});
                // The braces copy the dongle before the assignment replaces the vector that the
                // reference points into. The loop must not go on after this, hence the return.
                result.dongles = {dongle};
                return result;
            }
        }
        // By now every dongle has been probed, and the full list goes back with its access results
        // for the caller to judge.
        link_choose_dongle({});
        return result;  // none opens: the usual verdict follows
    }

    const std::string& wanted = *chosen;
    const std::string wanted_path = resolved_path(wanted);
    std::vector<DongleFound> by_serial, by_path;
    for (const DongleFound& dongle : listed) {
        // A dongle without a serial number is passed over, or an empty --dongle value would match
        // it.
        if (!dongle.serial.empty() && serial_of(dongle) == wanted)
            by_serial.push_back(dongle);
        // Both spellings are compared: the text as typed, and the node a symlink leads to.
        if (dongle.path == wanted || dongle.path == wanted_path)
            by_path.push_back(dongle);
    }
    // A path match wins over a serial match. The link gets the path as listed, not the symlink
    // that was typed.
    if (!by_path.empty()) {
        link_choose_dongle({L"", by_path.front().path});
        result.dongles = {by_path.front()};
        probe_dongle(result.dongles.front());
        return result;
    }
    // The serial number cannot tell these apart, so even a brief use is refused here rather than
    // given the first one.
    if (by_serial.size() > 1) {
        print_message(program, std::to_string(by_serial.size()) + " dongles carry the serial number " +
                                   terminal_safe(wanted) + " (" + dongle_list(by_serial) +
                                   "): choose one by its path with --dongle PATH");
        result.exit_code = MORV_EXIT_BAD_INPUT;
        return result;
    }
    if (!by_serial.empty()) {
        // Exactly one match is left. The link is given the serial number and no path, so the
        // choice does not hang on a device node, which may change when the dongle is plugged in
        // again.
        link_choose_dongle({by_serial.front().serial, ""});
        result.dongles = by_serial;
        probe_dongle(result.dongles.front());
        return result;
    }
    // Not plugged in (yet): a path is one when it names a node.
    const std::optional<std::wstring> wanted_serial = wide_from_utf8(wanted);
    // A slash makes it a path: "/dev/hidraw3" is one, "SIM-0002" is taken as a serial number.
    const bool is_path = wanted.find('/') != std::string::npos;
    if (is_path) {
        link_choose_dongle({L"", wanted_path});
    } else if (wanted_serial && !wanted_serial->empty()) {
        link_choose_dongle({*wanted_serial, ""});
    } else {
        // Reached with an empty value, or with one that wide_from_utf8 gives no text for.
        print_message(program, "--dongle needs a serial number or a device path");
        result.exit_code = MORV_EXIT_BAD_INPUT;
        return result;
    }
    // With SIM-0009 wanted and one other present: "no dongle SIM-0009 is plugged in (--dongle
    // wants the serial number SIM-0009; present: SIM-0001 at /dev/hidraw3)".
    const std::string missing = std::string("no dongle ") + terminal_safe(wanted) + " is plugged in (--dongle wants " +
                                (is_path ? "the device " : "the serial number ") + terminal_safe(wanted) + "; " +
                                (listed.empty() ? std::string("no dongle is present")
                                                : "present: " + dongle_list(listed)) + ")";
    // The link already has the choice from above, so the caller can go on with an empty list and
    // exit code 0.
    if (absent_is_fine) {
        print_message(program, missing + "; waiting for it");
        return result;
    }
    print_message(program, missing + "; see morv devices");
    result.exit_code = MORV_EXIT_NO_DONGLE;
    return result;
}
