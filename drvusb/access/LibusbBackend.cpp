#include "LibusbBackend.h"

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CyUSBDevice.h"

namespace rux::usb {

namespace {

UsbStatus StatusOf(int rc) {
    switch (rc) {
        case LIBUSB_SUCCESS: return UsbStatus::Ok;
        case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
        case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
        case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
        case LIBUSB_ERROR_INTERRUPTED: return UsbStatus::Cancelled;
        default: return UsbStatus::Io;
    }
}

UsbStatus StatusOfTransfer(libusb_transfer_status s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::Ok;
        case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::Timeout;
        case LIBUSB_TRANSFER_STALL: return UsbStatus::Stall;
        case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::NoDevice;
        case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::Cancelled;
        default: return UsbStatus::Io;
    }
}

// The device's name as sysfs knows it, e.g. "1-1.4".
std::string SysfsName(libusb_device* dev) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string name = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; ++i) name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return name;
}

std::string SysfsAttribute(const std::string& device, const char* attribute) {
    const char* root = std::getenv("RUX_SYSFS_ROOT");
    std::ifstream in(std::string(root && *root ? root : "/sys") + "/bus/usb/devices/" + device + "/" + attribute);
    std::string line;
    std::getline(in, line);
    return line;
}

class LibusbConnection final : public UsbConnection {
public:
    LibusbConnection(libusb_context* ctx, libusb_device_handle* handle) : m_ctx(ctx), m_handle(handle) {
        libusb_device* dev = libusb_get_device(handle);
        m_name = SysfsName(dev);
        m_address = libusb_get_device_address(dev);
        m_highSpeed = libusb_get_device_speed(dev) >= LIBUSB_SPEED_HIGH;
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(dev, &d);
        m_friendly = SysfsAttribute(m_name, "product");
        if (m_friendly.empty() && d.iProduct) {
            unsigned char text[256] = {};
            if (libusb_get_string_descriptor_ascii(handle, d.iProduct, text, sizeof text) > 0)
                m_friendly = reinterpret_cast<char*>(text);
        }
        if (m_friendly.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "USB carrier %04x:%04x", d.idVendor, d.idProduct);
            m_friendly = text;
        }
        libusb_set_auto_detach_kernel_driver(handle, 1);
        m_claimed = libusb_claim_interface(handle, 0) == LIBUSB_SUCCESS;
    }
    ~LibusbConnection() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [transfer, endpoint] : m_pending) libusb_cancel_transfer(transfer);
        }
        if (m_claimed) libusb_release_interface(m_handle, 0);
        libusb_close(m_handle);
    }

    UsbResult Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, unsigned timeoutMs) override {
        const int rc = libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
        if (rc >= 0) return {UsbStatus::Ok, rc};
        return {StatusOf(rc), 0};
    }

    UsbResult Bulk(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) override {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer) return {UsbStatus::Io, 0};
        // Set by the completion callback on whichever thread handles the events;
        // libusb wakes every waiter when it changes.
        int completed = 0;
        libusb_fill_bulk_transfer(transfer, m_handle, endpoint, data, length, &LibusbConnection::Done, &completed,
                                  timeoutMs == 0 ? 1 : timeoutMs);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const int rc = libusb_submit_transfer(transfer);
            if (rc != LIBUSB_SUCCESS) {
                libusb_free_transfer(transfer);
                return {StatusOf(rc), 0};
            }
            m_pending.emplace(transfer, endpoint);
        }
        while (!completed) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(m_ctx, &tv, &completed);
        }
        UsbResult r{StatusOfTransfer(transfer->status), transfer->actual_length};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.erase(transfer);
        }
        libusb_free_transfer(transfer);
        return r;
    }

    void AbortPipe(uint8_t endpoint) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [transfer, ep] : m_pending)
            if (ep == endpoint) libusb_cancel_transfer(transfer);
    }
    bool ResetPipe(uint8_t endpoint) override { return libusb_clear_halt(m_handle, endpoint) == LIBUSB_SUCCESS; }
    bool ResetPort() override { return libusb_reset_device(m_handle) == LIBUSB_SUCCESS; }
    // A reset makes the device enumerate again when its descriptors changed (new firmware).
    bool CyclePort() override { return libusb_reset_device(m_handle) != LIBUSB_ERROR_NO_DEVICE; }
    uint8_t Address() override { return m_address; }
    bool HighSpeed() override { return m_highSpeed; }
    uint8_t AlternateSetting() override {
        uint8_t alt = 0;
        const int rc = libusb_control_transfer(m_handle, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, 0, &alt, 1, 1000);
        return rc == 1 ? alt : 0;
    }
    std::string DeviceName() override { return "usb:" + m_name; }
    std::string FriendlyName() override { return m_friendly; }
    uint32_t DriverVersion() override { return kDirectModeDriverVersion; }
    uint32_t StackVersion() override {
        const libusb_version* v = libusb_get_version();
        return static_cast<uint32_t>(v->major << 24 | v->minor << 16 | v->micro);
    }

private:
    static void LIBUSB_CALL Done(libusb_transfer* transfer) {
        *static_cast<int*>(transfer->user_data) = 1;
    }

    libusb_context* m_ctx;
    libusb_device_handle* m_handle;
    std::string m_name;
    std::string m_friendly;
    uint8_t m_address = 0;
    bool m_highSpeed = false;
    bool m_claimed = false;
    std::mutex m_mutex;
    std::map<libusb_transfer*, uint8_t> m_pending;
};

class LibusbBackend final : public UsbBackend {
public:
    explicit LibusbBackend(libusb_context* ctx) : m_ctx(ctx) {}
    ~LibusbBackend() override {
        StopEvents();
        libusb_exit(m_ctx);
    }

    int CountDevices(uint16_t vendorId) override {
        int n = 0;
        ForEach(vendorId, [&](libusb_device*) {
            ++n;
            return false;
        });
        return n;
    }

    std::unique_ptr<UsbConnection> Open(uint16_t vendorId, int index) override {
        std::unique_ptr<UsbConnection> connection;
        ForEach(vendorId, [&](libusb_device* dev) {
            if (index-- != 0) return false;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(dev, &handle) == LIBUSB_SUCCESS) connection = std::make_unique<LibusbConnection>(m_ctx, handle);
            return true;
        });
        return connection;
    }

    int AddHotplugListener(std::function<void(bool, uint16_t)> listener) override {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        const int handle = m_next++;
        m_listeners[handle] = std::move(listener);
        if (!m_hotplug && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            libusb_hotplug_register_callback(
                m_ctx,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::Hotplug, this, &m_hotplugHandle);
            m_hotplug = true;
            m_quit = false;
            m_events = std::thread([this] {
                while (!m_quit) {
                    timeval tv{0, 100000};
                    libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
                }
            });
        }
        return handle;
    }

    void RemoveHotplugListener(int handle) override {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(m_listenerMutex);
            m_listeners.erase(handle);
            last = m_listeners.empty();
        }
        if (last) StopEvents();
    }

private:
    template <class F>
    void ForEach(uint16_t vendorId, F f) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS || d.idVendor != vendorId) continue;
            if (f(list[i])) break;
        }
        if (n >= 0) libusb_free_device_list(list, 1);
    }

    static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
        auto* backend = static_cast<LibusbBackend*>(self);
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(dev, &d);
        std::map<int, std::function<void(bool, uint16_t)>> listeners;
        {
            std::lock_guard<std::mutex> lock(backend->m_listenerMutex);
            listeners = backend->m_listeners;
        }
        for (auto& [h, l] : listeners) l(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, d.idVendor);
        return 0;
    }

    void StopEvents() {
        std::thread events;
        {
            std::lock_guard<std::mutex> lock(m_listenerMutex);
            if (!m_hotplug) return;
            m_hotplug = false;
            m_quit = true;
            events = std::move(m_events);
        }
        libusb_hotplug_deregister_callback(m_ctx, m_hotplugHandle);  // wakes the event thread
        if (events.joinable()) events.join();
    }

    libusb_context* m_ctx;
    std::mutex m_listenerMutex;
    std::map<int, std::function<void(bool, uint16_t)>> m_listeners;
    int m_next = 1;
    bool m_hotplug = false;
    std::atomic<bool> m_quit{false};
    libusb_hotplug_callback_handle m_hotplugHandle = 0;
    std::thread m_events;
};

}  // namespace

std::unique_ptr<UsbBackend> MakeLibusbBackend() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
    return std::make_unique<LibusbBackend>(ctx);
}

}  // namespace rux::usb
