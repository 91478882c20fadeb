// Systems without device notifications: the owner looks again by itself.
#include "platform/device_notifier.h"

namespace platform {

std::unique_ptr<DeviceNotifier> make_device_notifier()
{
    return make_polling_device_notifier();
}

}  // namespace platform
