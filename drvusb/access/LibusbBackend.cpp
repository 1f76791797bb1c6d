/*
 * Implements the UsbBackend and UsbConnection interfaces on libusb-1.0. LibusbBackend owns the
 * libusb context, finds devices by vendor id (by list position or by sysfs place) and opens them
 * as LibusbConnection objects that share that context. A connection runs control requests
 * synchronously. It runs bulk transfers asynchronously, pumping libusb events on the calling
 * thread and recording each transfer in a pending map so that aborts and interface release can
 * cancel it. Hotplug listeners are kept by handle; a successful vendor registration starts one
 * event thread, and removing the last listener or destroying the backend stops it before the
 * context is freed.
 */
#include "LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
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

// Maps a libusb return code onto UsbStatus; any code not listed, such as LIBUSB_ERROR_ACCESS,
// counts as a generic I/O failure.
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

// The same mapping for the status a finished asynchronous transfer carries, read by Bulk after
// completion; LIBUSB_TRANSFER_ERROR and LIBUSB_TRANSFER_OVERFLOW both become Io.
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
    // Takes up to eight port numbers from the root hub down; a negative n (a deeper chain) skips
    // the loop, so the name is the bus number alone.
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string name = std::to_string(libusb_get_bus_number(dev));
    // The first port joins with '-' and each deeper hop with '.', so bus 2 with ports 3 then 1
    // gives "2-3.1".
    for (int i = 0; i < n; ++i) name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return name;
}

// Returns the first line of a sysfs attribute file of the named device; a missing or unreadable
// file yields an empty string, which the constructor treats as absent.
std::string SysfsAttribute(const std::string& device, const char* attribute) {
    // RUX_SYSFS_ROOT, when set and not empty, replaces /sys as the root of the lookup.
    const char* root = std::getenv("RUX_SYSFS_ROOT");
    std::ifstream in(std::string(root && *root ? root : "/sys") + "/bus/usb/devices/" + device + "/" + attribute);
    std::string line;
    std::getline(in, line);
    return line;
}

class LibusbConnection final : public UsbConnection {
public:
    // Takes the open handle and closes it in the destructor; the shared context must outlive the
    // connection. Identity fields are read once here and returned unchanged afterwards.
    LibusbConnection(libusb_context* ctx, libusb_device_handle* handle) : m_ctx(ctx), m_handle(handle) {
        libusb_device* dev = libusb_get_device(handle);
        m_name = SysfsName(dev);
        m_address = libusb_get_device_address(dev);
        m_highSpeed = libusb_get_device_speed(dev) >= LIBUSB_SPEED_HIGH;
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(dev, &d);
        // The friendly name falls back in three steps: the sysfs product attribute, then the
        // product string descriptor read from the device, then a text built from vendor and
        // product id such as "USB carrier 1234:abcd".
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
        // m_serial stays empty when the device has no serial string index or reading the string
        // fails.
        if (d.iSerialNumber) {
            unsigned char text[256] = {};
            if (libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text, sizeof text) > 0)
                m_serial = reinterpret_cast<char*>(text);
        }
        // With auto-detach, libusb detaches a bound kernel driver when the interface is claimed
        // and reattaches it on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
    }
    // Release comes first: it cancels and waits out every pending transfer, and those transfers
    // refer to the handle closed next.
    ~LibusbConnection() override {
        ReleaseInterface();
        libusb_close(m_handle);
    }

    bool ClaimInterface() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Claims interface 0 at most once; a failed claim leaves m_claimed false, so the next call
        // tries again.
        if (!m_claimed) m_claimed = libusb_claim_interface(m_handle, 0) == LIBUSB_SUCCESS;
        return m_claimed;
    }

    void ReleaseInterface() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Transfers still on the way finish (cancelled) before the interface and
        // the handle they point into go.
        for (auto& [transfer, endpoint] : m_pending) libusb_cancel_transfer(transfer);
        // Each Bulk call erases its own entry and notifies m_reaped after its transfer completes,
        // so this wait ends only once every bulk caller is done with its transfer.
        m_reaped.wait(lock, [this] { return m_pending.empty(); });
        if (m_claimed) libusb_release_interface(m_handle, 0);
        m_claimed = false;
    }

    UsbResult Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, unsigned timeoutMs) override {
        // A non-negative rc is the number of bytes moved and becomes the result's count; on
        // failure the count is 0.
        const int rc = libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
        if (rc >= 0) return {UsbStatus::Ok, rc};
        return {StatusOf(rc), 0};
    }

    UsbResult Bulk(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) override {
        // Submitted asynchronously rather than through libusb_bulk_transfer, so the transfer can
        // be found in m_pending and cancelled by AbortPipe or ReleaseInterface from another
        // thread.
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer) return {UsbStatus::Io, 0};
        // Set by the completion callback on whichever thread handles the events;
        // libusb wakes every waiter when it changes.
        int completed = 0;
        // A time-out of 0 means no limit to libusb, so it becomes 1 ms.
        libusb_fill_bulk_transfer(transfer, m_handle, endpoint, data, length, &LibusbConnection::Done, &completed,
                                  timeoutMs == 0 ? 1 : timeoutMs);
        {
            // Submission and the m_pending entry happen under one lock, so a concurrent
            // ReleaseInterface either sees the transfer and waits for it or finishes before it is
            // submitted.
            std::lock_guard<std::mutex> lock(m_mutex);
            const int rc = libusb_submit_transfer(transfer);
            if (rc != LIBUSB_SUCCESS) {
                libusb_free_transfer(transfer);
                return {StatusOf(rc), 0};
            }
            m_pending.emplace(transfer, endpoint);
        }
        // Handles events in 100 ms slices until Done sets completed; a cancelled or timed-out
        // transfer also completes, so the loop ends on any outcome.
        while (!completed) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(m_ctx, &tv, &completed);
        }
        // actual_length is kept even on failure, so a timed-out piece still reports the bytes it
        // moved.
        UsbResult r{StatusOfTransfer(transfer->status), transfer->actual_length};
        libusb_free_transfer(transfer);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The pointer serves only as a map key here, after the transfer has been freed.
            m_pending.erase(transfer);
        }
        // Wakes a ReleaseInterface waiting for the pending map to empty.
        m_reaped.notify_all();
        return r;
    }

    // Cancels only transfers whose endpoint address matches; each then completes as
    // UsbStatus::Cancelled in its own Bulk call. Control transfers are not tracked and cannot be
    // cancelled here.
    void AbortPipe(uint8_t endpoint) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [transfer, ep] : m_pending)
            if (ep == endpoint) libusb_cancel_transfer(transfer);
    }
    // Clears a halt (stall) on the endpoint.
    bool ResetPipe(uint8_t endpoint) override { return libusb_clear_halt(m_handle, endpoint) == LIBUSB_SUCCESS; }
    bool ResetPort() override { return Reset(false); }
    bool CyclePort() override { return Reset(true); }
    std::string Place() override { return m_name; }
    std::string Serial() override { return m_serial; }
    uint8_t Address() override { return m_address; }
    bool HighSpeed() override { return m_highSpeed; }
    uint8_t AlternateSetting() override {
        uint8_t alt = 0;
        // Asks the device for interface 0's alternate setting with a one-second time-out; a
        // failure or a reply of other than one byte reads as setting 0.
        const int rc = libusb_control_transfer(m_handle, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, 0, &alt, 1, 1000);
        return rc == 1 ? alt : 0;
    }
    std::string DeviceName() override { return "usb:" + m_name; }
    std::string FriendlyName() override { return m_friendly; }
    uint32_t DriverVersion() override { return kDirectModeDriverVersion; }
    uint32_t StackVersion() override {
        const libusb_version* v = libusb_get_version();
        // Major in the top byte, minor in the next, micro in the low sixteen bits.
        return static_cast<uint32_t>(v->major << 24 | v->minor << 16 | v->micro);
    }

private:
    // A reset makes the device enumerate again when its descriptors changed (new
    // firmware): then this handle finds it gone, which is what a cycle asks for,
    // as is a device that already left to come back. Any other failure is one.
    bool Reset(bool cycle) {
        const int rc = libusb_reset_device(m_handle);
        return rc == LIBUSB_SUCCESS || rc == LIBUSB_ERROR_NOT_FOUND || (cycle && rc == LIBUSB_ERROR_NO_DEVICE);
    }

    // Runs on whichever thread handles the event; sets the int that the submitting Bulk call
    // passed as user_data and is polling.
    static void LIBUSB_CALL Done(libusb_transfer* transfer) {
        *static_cast<int*>(transfer->user_data) = 1;
    }

    libusb_context* m_ctx;
    libusb_device_handle* m_handle;
    std::string m_name;
    std::string m_friendly;
    std::string m_serial;
    uint8_t m_address = 0;
    bool m_highSpeed = false;
    bool m_claimed = false;
    std::mutex m_mutex;
    // Transfers submitted and not yet reaped, with the endpoint address each goes to; guarded by
    // m_mutex.
    std::map<libusb_transfer*, uint8_t> m_pending;
    std::condition_variable m_reaped;
};

class LibusbBackend final : public UsbBackend {
public:
    // Takes the context over; the destructor exits it.
    explicit LibusbBackend(libusb_context* ctx) : m_ctx(ctx) {}
    ~LibusbBackend() override {
        // The event thread must stop and the callbacks be deregistered before libusb_exit frees
        // the context they use.
        StopEvents();
        libusb_exit(m_ctx);
    }

    int CountDevices(uint16_t vendorId) override {
        int n = 0;
        // The callback returns false to keep walking, so every device of the vendor is counted.
        ForEach(vendorId, [&](libusb_device*) {
            ++n;
            return false;
        });
        return n;
    }

    std::unique_ptr<UsbConnection> Open(uint16_t vendorId, int index) override {
        std::unique_ptr<UsbConnection> connection;
        ForEach(vendorId, [&](libusb_device* dev) {
            // Passes over matches before the wanted one: index 1 skips the first match (index
            // becomes 0) and opens the second. Returning true ends the walk even when libusb_open
            // fails, leaving connection null.
            if (index-- != 0) return false;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(dev, &handle) == LIBUSB_SUCCESS) connection = std::make_unique<LibusbConnection>(m_ctx, handle);
            return true;
        });
        return connection;
    }

    // Opens the first device whose sysfs place equals place, whatever its vendor.
    std::unique_ptr<UsbConnection> OpenAt(const std::string& place) override {
        std::unique_ptr<UsbConnection> connection;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        for (ssize_t i = 0; i < n && !connection; ++i) {
            if (SysfsName(list[i]) != place) continue;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) == LIBUSB_SUCCESS)
                connection = std::make_unique<LibusbConnection>(m_ctx, handle);
        }
        // A negative n is an error and leaves no list to free.
        if (n >= 0) libusb_free_device_list(list, 1);
        return connection;
    }

    int AddHotplugListener(const std::vector<uint16_t>& vendorIds,
                           std::function<void(bool, uint16_t)> listener) override {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        // Handles start at 1 and only rise, so none is reused.
        const int handle = m_next++;
        m_listeners[handle] = Listener{vendorIds, std::move(listener)};
        // Without hotplug support the listener is stored and gets a handle, but it is never
        // called.
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return handle;
        // The bus tells only of the vendors asked for: a mouse never wakes the list.
        for (uint16_t vendor : vendorIds) {
            // Each vendor is registered once, however many listeners ask for it.
            if (m_registered.count(vendor)) continue;
            libusb_hotplug_callback_handle registration = 0;
            if (libusb_hotplug_register_callback(
                    m_ctx,
                    static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                      LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                    LIBUSB_HOTPLUG_NO_FLAGS, vendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                    &LibusbBackend::Hotplug, this, &registration) == LIBUSB_SUCCESS)
                m_registered[vendor] = registration;
        }
        // One event thread serves all registrations; it starts only after at least one
        // registration succeeded and checks m_quit every 100 ms.
        if (!m_hotplug && !m_registered.empty()) {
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
            // Vendor registrations stay until the last listener goes, even for vendors no
            // remaining listener asks for.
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

    // Runs on the event thread. Listeners are copied under the lock and called without it, so a
    // listener may add or remove listeners without blocking on m_listenerMutex.
    static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
        auto* backend = static_cast<LibusbBackend*>(self);
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(dev, &d);
        std::map<int, Listener> listeners;
        {
            std::lock_guard<std::mutex> lock(backend->m_listenerMutex);
            listeners = backend->m_listeners;
        }
        // The bool is true for an arrival and false for a departure.
        for (auto& [h, l] : listeners)
            if (std::find(l.vendors.begin(), l.vendors.end(), d.idVendor) != l.vendors.end())
                l.call(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, d.idVendor);
        // Returning 0 keeps the callback registered with libusb.
        return 0;
    }

    void StopEvents() {
        std::thread events;
        std::map<uint16_t, libusb_hotplug_callback_handle> registered;
        {
            std::lock_guard<std::mutex> lock(m_listenerMutex);
            // Registrations and the thread are taken out under the lock and dealt with after it is
            // released; joining while holding it would block a callback on the event thread that
            // needs the same lock.
            registered = std::move(m_registered);
            m_registered.clear();
            // Nothing to stop: no thread was started and no vendor is registered, as when hotplug
            // is unsupported.
            if (!m_hotplug && registered.empty()) return;
            m_hotplug = false;
            m_quit = true;
            events = std::move(m_events);
        }
        for (auto& [vendor, registration] : registered)
            libusb_hotplug_deregister_callback(m_ctx, registration);  // wakes the event thread
        if (events.joinable()) events.join();
    }

    struct Listener {
        std::vector<uint16_t> vendors;
        std::function<void(bool, uint16_t)> call;
    };

    libusb_context* m_ctx;
    std::mutex m_listenerMutex;
    std::map<int, Listener> m_listeners;
    int m_next = 1;
    bool m_hotplug = false;
    std::atomic<bool> m_quit{false};
    std::map<uint16_t, libusb_hotplug_callback_handle> m_registered;
    std::thread m_events;
};

}  // namespace

// Null when libusb_init fails; otherwise the new backend owns the context.
std::unique_ptr<UsbBackend> MakeLibusbBackend() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
    return std::make_unique<LibusbBackend>(ctx);
}

}  // namespace rux::usb
