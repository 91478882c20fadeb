// Shared by the notifier files of each system (not for other layers).
#pragma once

#include <string>

#include "platform/device_notifier.h"

namespace platform {

// One notifier's callback as the test hook and the system's watcher reach
// it. Between enable() and disable() call() runs the callback; afterwards
// it does nothing, so no callback outlives stop().
class ArrivalRegistration {
public:
    ArrivalRegistration() = default;
    ~ArrivalRegistration();
    ArrivalRegistration(const ArrivalRegistration&) = delete;
    ArrivalRegistration& operator=(const ArrivalRegistration&) = delete;

    void enable(DeviceNotifier::Arrival arrived);
    void disable();
    void call() const;

private:
    friend void raise_device_arrival();
    DeviceNotifier::Arrival arrived_;
};

// True while a test asks for the polling notifier.
bool polling_device_notifier_forced();

// Where the udev daemon's control socket is looked for (see
// set_udev_control_path).
std::string udev_control_path();

}  // namespace platform
