// What every system's notifier shares: the arrivals raised by tests, and the
// notifier of a system without notifications.
#include "platform/device_notifier.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_notifier_common.h"

namespace platform {

namespace {

// Guards the started notifiers' callbacks and a test's control path. A leaf
// lock: a callback only sets an event, it never takes another lock that
// could lead back here.
std::mutex& registry_mutex()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<ArrivalRegistration*>& registry()
{
    static auto* list = new std::vector<ArrivalRegistration*>;
    return *list;
}

std::atomic<bool> polling_forced{false};

constexpr char UDEV_CONTROL_PATH[] = "/run/udev/control";

// A test's own control path; guarded by registry_mutex (a leaf lock).
std::string& udev_control_path_override()
{
    static auto* path = new std::string;
    return *path;
}

// Tells of nothing, not even of test arrivals: its owner looks by itself.
class PollingDeviceNotifier final : public DeviceNotifier {
public:
    bool start(Arrival) override { return false; }
    void stop() override {}
};

}  // namespace

ArrivalRegistration::~ArrivalRegistration()
{
    disable();
}

void ArrivalRegistration::enable(DeviceNotifier::Arrival arrived)
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    arrived_ = std::move(arrived);
    registry().push_back(this);
}

void ArrivalRegistration::disable()
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void ArrivalRegistration::call() const
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    if (std::find(registry().begin(), registry().end(), this) != registry().end())
        arrived_();
}

std::unique_ptr<DeviceNotifier> make_polling_device_notifier()
{
    return std::make_unique<PollingDeviceNotifier>();
}

void raise_device_arrival()
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    for (ArrivalRegistration* r : registry())
        r->arrived_();
}

void force_polling_device_notifier(bool force)
{
    polling_forced.store(force);
}

bool polling_device_notifier_forced()
{
    return polling_forced.load();
}

void set_udev_control_path(const std::string& path)
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    udev_control_path_override() = path;
}

std::string udev_control_path()
{
    std::lock_guard<std::mutex> guard(registry_mutex());
    const std::string& path = udev_control_path_override();
    return path.empty() ? UDEV_CONTROL_PATH : path;
}

}  // namespace platform
