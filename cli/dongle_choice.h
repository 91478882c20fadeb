// Which of the dongles plugged in a subcommand uses (--dongle): a gateway
// may carry several, one per floor or wing, each watched by its own
// program. The choice is a serial number, as `morv devices` lists it, or a
// device path (a udev symlink is followed to its node).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "transport/dongle_discovery.h"

// Adds --dongle to a subcommand; every subcommand shares the one value.
void add_dongle_option(CLI::App& subcommand);

// How long a subcommand keeps its dongle: one that watches or serves for a
// long time must never take whichever dongle happens to be listed first.
enum class DongleUse { BRIEF, LONG_RUNNING };

// The outcome of narrowing the dongles found to the one chosen.
struct ChosenDongles {
    std::vector<DongleFound> dongles;  // the chosen one(s); all when nothing was chosen
    int exit_code = 0;                 // MORV_EXIT_DONE, or the code to end with (reason printed)
};

// Narrows `listed` (dongles_to_probe: none opened yet) to the dongle --dongle
// names, tries to open that one only (its access is then known) and points
// the link at it; a dongle not chosen is never opened. Without --dongle and
// with several present, refuses for a LONG_RUNNING use (opening none) and,
// for a BRIEF one, points the link at the first that opens and says so.
// `program` prefixes the messages ("morv monitor"). An absent chosen dongle
// leaves `dongles` empty with MORV_EXIT_DONE when `absent_is_fine` (the
// publisher waits for it); otherwise it is refused with MORV_EXIT_NO_DONGLE.
ChosenDongles choose_dongle(const std::vector<DongleFound>& listed, DongleUse use, const std::string& program,
                            bool absent_is_fine = false);

// The dongle --dongle names, as given; nothing without the option.
const std::optional<std::string>& dongle_option();
