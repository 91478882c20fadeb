// Built once the device-notifier interface (device_notifier.h) is in this
// tree: platform/CMakeLists.txt then takes this file on Windows.
// Windows: device-interface notifications for HID devices, received by a
// message-only window on a thread of the notifier. The thread sleeps in
// GetMessage until Windows reports a device or the owner stops it, so it
// costs no wakeups while nothing is plugged in.
#include <windows.h>

#include <dbt.h>

#include <future>

#include "platform/device_notifier_common.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The HID device-interface class (hidclass.h's GUID_DEVINTERFACE_HID), named
// here so no import library or extra header is needed.
constexpr GUID HID_INTERFACE_CLASS = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr wchar_t WINDOW_CLASS[] = L"MorvDeviceNotifier";
// Posted by stop(): the window closes and the thread's message loop ends.
constexpr UINT STOP_MESSAGE = WM_APP + 1;

class WindowsDeviceNotifier final : public DeviceNotifier {
public:
    bool start(Arrival arrived) override
    {
        registration_.enable(std::move(arrived));
        std::promise<HWND> ready;
        std::future<HWND> window = ready.get_future();
        if (!thread_.start([this, &ready] { watch(ready); })) {
            registration_.disable();
            return false;
        }
        // The thread reports its window once it is registered for
        // notifications, or nullptr when it could not be (it has then ended).
        window_ = window.get();
        if (window_)
            return true;
        thread_.join();
        registration_.disable();
        return false;
    }

    void stop() override
    {
        if (window_)
            PostMessageW(window_, STOP_MESSAGE, 0, 0);
        thread_.join();
        window_ = nullptr;
        registration_.disable();
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_NCCREATE) {
            // Remember which notifier this window belongs to.
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsDeviceNotifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_DEVICECHANGE:
            if (self && wparam == DBT_DEVICEARRIVAL)
                self->registration_.call();
            return TRUE;
        case STOP_MESSAGE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    static bool register_window_class(HINSTANCE instance)
    {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        // A second notifier of the process finds the class registered.
        return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    // The notifier's thread: its window must live and receive its messages
    // on the thread that created it.
    void watch(std::promise<HWND>& ready)
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        HWND window = nullptr;
        HDEVNOTIFY notification = nullptr;
        if (register_window_class(instance))
            window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        if (window) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = HID_INTERFACE_CLASS;
            notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        if (!notification) {
            if (window)
                DestroyWindow(window);
            ready.set_value(nullptr);
            return;
        }
        ready.set_value(window);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        UnregisterDeviceNotification(notification);
    }

    ArrivalRegistration registration_;
    HWND window_ = nullptr;
    Thread thread_;
};

}  // namespace

std::unique_ptr<DeviceNotifier> make_device_notifier()
{
    if (polling_device_notifier_forced())
        return make_polling_device_notifier();
    return std::make_unique<WindowsDeviceNotifier>();
}

}  // namespace platform
