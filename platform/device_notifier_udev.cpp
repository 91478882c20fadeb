// Linux: a udev monitor of hidraw devices. Its thread sleeps in poll() until
// udev reports a device or the owner stops it, so it costs no wakeups while
// nothing is plugged in. Where no udev daemon runs, the monitor would hear
// nothing, so there it offers no notifications at all.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <libudev.h>

#include <cstdint>
#include <cstring>

#include "platform/device_notifier_common.h"
#include "platform/platform.h"

namespace platform {

namespace {

// "add" for a new device; "change" also for one whose permissions were just
// given (udevadm trigger after installing the rule).
bool counts_as_arrival(const char* action)
{
    return action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0);
}

// udev's daemon, not the kernel, sends the monitor's events; libudev itself
// takes the existence of its control socket for "udev runs".
bool udev_daemon_runs()
{
    return access(udev_control_path().c_str(), F_OK) == 0;
}

class UdevDeviceNotifier final : public DeviceNotifier {
public:
    ~UdevDeviceNotifier() override { release(); }

    bool start(Arrival arrived) override
    {
        if (!udev_daemon_runs())
            return false;
        registration_.enable(std::move(arrived));
        if (open_monitor() && thread_.start([this] { watch(); }))
            return true;
        registration_.disable();
        release();
        return false;
    }

    void stop() override
    {
        if (stop_fd_ >= 0) {
            const uint64_t one = 1;
            // An eventfd write of 1 cannot block or fail short here.
            [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
        }
        thread_.join();
        registration_.disable();
        release();
    }

private:
    bool open_monitor()
    {
        udev_ = udev_new();
        if (!udev_)
            return false;
        // "udev": events after udev's rules ran, so the node's permissions
        // are already set when we hear of it.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_)
            return false;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0)
            return false;
        stop_fd_ = eventfd(0, EFD_CLOEXEC);
        return stop_fd_ >= 0;
    }

    void watch()
    {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        for (;;) {
            // No timeout: the stop descriptor ends the wait.
            if (poll(fds, 2, -1) < 0)
                continue;  // interrupted by a signal
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents == 0)
                continue;
            if (udev_device* device = udev_monitor_receive_device(monitor_)) {
                const bool arrival = counts_as_arrival(udev_device_get_action(device));
                udev_device_unref(device);
                if (arrival)
                    registration_.call();
            }
        }
    }

    void release()
    {
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
        if (stop_fd_ >= 0)
            close(stop_fd_);
        monitor_ = nullptr;
        udev_ = nullptr;
        stop_fd_ = -1;
    }

    ArrivalRegistration registration_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stop_fd_ = -1;
    Thread thread_;
};

}  // namespace

std::unique_ptr<DeviceNotifier> make_device_notifier()
{
    if (polling_device_notifier_forced())
        return make_polling_device_notifier();
    return std::make_unique<UdevDeviceNotifier>();
}

}  // namespace platform
