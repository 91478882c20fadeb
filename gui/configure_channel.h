// Where the edit dialog's configure command goes: the main window, which
// sends its commands and those of the configuration cycle one at a time, or
// (for a dialog on its own) the link directly.
//
// GUI thread only: Send, Withdraw and both callbacks.
#pragma once

#include <functional>

#include "core/protocol/configure_payload.h"

class ConfigureChannel {
public:
    // Takes the command. `sent` is called once it is handed to the dongle
    // (possibly before Send returns), `done` once with the dongle's answer
    // (true: acknowledged). Neither is called after a successful Withdraw.
    virtual void Send(const BeaconSettings& settings, std::function<void()> sent,
                      std::function<void(bool acknowledged)> done) = 0;
    // Takes the command back while it still waits for the dongle to finish
    // another one: true when it was taken back, false once it is handed over.
    virtual bool Withdraw() = 0;

protected:
    ~ConfigureChannel() = default;
};

// The link itself: the command is queued at once and cannot be taken back.
ConfigureChannel& direct_link_channel();
