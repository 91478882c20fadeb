// What the tool says of the dongles found (transport/dongle_discovery.h): it
// looks before the link does, so that it can say why it cannot go on (no
// dongle, or no permission) instead of waiting.
#pragma once

#include <vector>

#include "transport/dongle_discovery.h"

// The udev rule that gives the user at the seat access to the dongle.
inline constexpr char DONGLE_UDEV_RULE[] = "69-morv-dongle.rules";

// MORV_EXIT_DONE when a dongle opens; MORV_EXIT_NO_PERMISSION when one is
// present but none may be opened for lack of permission; otherwise
// MORV_EXIT_NO_DONGLE. Prints the reason on standard error unless done.
int check_dongle_present(const std::vector<DongleFound>& dongles);
