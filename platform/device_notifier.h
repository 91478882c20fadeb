// Tells its owner when a device may have arrived, so that a program waiting
// for its dongle need not look for it again and again.
//
// Each system supplies make_device_notifier() in a file of its own (chosen
// by CMake): on Linux a udev monitor of hidraw devices; where the system has
// no notifications, a notifier that offers none and tells its owner to look
// again now and then instead.
//
// A udev monitor opens and starts without complaint where no udev daemon
// runs (containers, WSL, minimal systems), yet then hears nothing: the
// daemon is what sends its events. So the udev notifier first asks whether
// a daemon runs (its control socket exists) and offers no notifications
// when none does; its owner then looks for devices by itself.
//
// Ownership: the owner starts and stops the notifier; a notifier with a
// thread of its own joins it in stop(). The callback runs on that thread and
// must only wake its owner.
//
// Error contract: nothing throws. start() reports in its result whether
// notifications will come.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DeviceNotifier {
public:
    using Arrival = std::function<void()>;

    virtual ~DeviceNotifier() = default;

    // Starts watching; `arrived` is called for every device that arrives or
    // changes (its permissions, for example), on a thread of the notifier,
    // and also when a test raises an arrival (raise_device_arrival). True
    // when the system will send notifications; false when it cannot, so the
    // owner must look for devices again by itself every so often (and no
    // callback ever comes, test arrivals included). Call once.
    virtual bool start(Arrival arrived) = 0;
    // Stops watching; no callback runs after it returns. Call once, after
    // start; blocks only as long as a callback in progress takes.
    virtual void stop() = 0;
};

// The system's notifier.
std::unique_ptr<DeviceNotifier> make_device_notifier();

// A notifier that offers no notifications of the system (start() returns
// false); what the program uses where the system has none.
std::unique_ptr<DeviceNotifier> make_polling_device_notifier();

// Test hook: every started notifier of this process that has notifications
// calls its callback, as if the system had told of an arrival. The simulated dongle raises it when it
// is plugged in.
void raise_device_arrival();

// Test hook: while set, make_device_notifier() returns the polling notifier,
// so a test can take the path of a system without notifications.
void force_polling_device_notifier(bool force);

// Test hook: the path whose existence tells the udev notifier that a udev
// daemon runs (by default "/run/udev/control", the daemon's control socket,
// which is libudev's own test); an empty path restores the default. Lets a
// test take either path whatever the machine runs. Set it before start().
void set_udev_control_path(const std::string& path);

}  // namespace platform
