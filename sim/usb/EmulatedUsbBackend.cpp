/*
 * Puts the simulated carriers behind the USB backend interface. Each carrier gets a bus address
 * and hooks that queue arrive and leave notices. Deliver, on its own thread, hands each batch to
 * the listeners of the device's vendor after a settle delay. Open and OpenAt wrap a present
 * carrier in a connection that remembers the carrier's generation, so the connection fails once
 * the carrier is unplugged or re-enumerated. An optional second thread polls a control file and
 * plugs carriers in or out.
 */
#include "EmulatedUsbBackend.h"

#include <algorithm>
#include <chrono>

namespace rux::sim {

namespace {
constexpr int kSettleMs = 100;
constexpr int kPlugPollMs = 100;

// Port 3 becomes "1-3", and OpenAt matches places in this same form.
std::string PlaceOf(int port) { return "1-" + std::to_string(port); }

class EmulatedConnection final : public usb::UsbConnection {
public:
    EmulatedConnection(Fx2Carrier& carrier, uint64_t handle)
        : m_carrier(carrier), m_generation(carrier.Generation()), m_handle(handle) {}
    // Takes effect only if this connection holds the claim.
    ~EmulatedConnection() override { m_carrier.ReleaseInterface(m_handle); }

    usb::UsbResult Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                           uint16_t length, unsigned) override {
        return m_carrier.Control(m_generation, requestType, request, value, index, data, length);
    }
    usb::UsbResult Bulk(uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs) override {
        // As usbfs does, a transfer on an interface nobody holds claims it on the way.
        if (!m_carrier.ClaimInterface(m_handle)) return {usb::UsbStatus::Io, 0};
        return m_carrier.Bulk(m_generation, endpoint, data, length, timeoutMs);
    }
    bool ClaimInterface() override { return m_carrier.ClaimInterface(m_handle); }
    void ReleaseInterface() override { m_carrier.ReleaseInterface(m_handle); }
    std::string Place() override { return PlaceOf(m_port); }
    std::string Serial() override { return m_carrier.Config().serial; }
    // Acts on the carrier as it is now, whatever generation this connection opened with.
    void AbortPipe(uint8_t endpoint) override { m_carrier.AbortPipe(endpoint); }
    bool ResetPipe(uint8_t endpoint) override { return m_carrier.ResetPipe(m_generation, endpoint); }
    bool ResetPort() override { return m_carrier.ResetPort(m_generation); }
    bool CyclePort() override { return m_carrier.CyclePort(m_generation); }
    // Address and port are read at open, so after a re-enumeration these still report the old
    // ones.
    uint8_t Address() override { return m_address; }
    bool HighSpeed() override { return true; }
    uint8_t AlternateSetting() override { return 0; }
    std::string DeviceName() override { return "sim:" + PlaceOf(m_port); }
    std::string FriendlyName() override { return m_carrier.Config().name; }
    uint32_t DriverVersion() override { return m_carrier.Config().driverVersion; }
    uint32_t StackVersion() override { return 0x00020000; }

private:
    Fx2Carrier& m_carrier;
    uint64_t m_generation;
    uint64_t m_handle;
    // These initialisers read m_carrier, which is declared first and so is already bound.
    uint8_t m_address = m_carrier.Address();
    int m_port = m_carrier.Port();
};

}  // namespace

// Addresses start at 2. The hooks capture this and the vendor id, so each carrier's notices reach
// this backend tagged with its vendor. The delivery thread starts only after every carrier exists.
EmulatedUsbBackend::EmulatedUsbBackend(const std::vector<UsbCarrierConfig>& carriers) {
    for (const UsbCarrierConfig& c : carriers) {
        auto carrier = std::make_unique<Fx2Carrier>(c, NextAddress());
        const uint16_t vendor = c.vendorId;
        carrier->SetReenumerationHook([this] { return NextAddress(); }, [this, vendor] { Notify(false, vendor); },
                                      [this, vendor] { Notify(true, vendor); });
        m_carriers.push_back(std::move(carrier));
    }
    m_thread = std::thread([this] { Deliver(); });
}

std::unique_ptr<EmulatedUsbBackend> EmulatedUsbBackend::FromBench(const std::filesystem::path& bench) {
    const Bench loaded = LoadBench(bench);
    auto backend = std::make_unique<EmulatedUsbBackend>(UsbCarriersOf(loaded));
    backend->FollowPlugs(UsbControlFile(loaded.file));
    return backend;
}

// Setting m_quit under the lock lets both waiting threads see it. Notices still queued are never
// delivered.
EmulatedUsbBackend::~EmulatedUsbBackend() {
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_quit = true;
    }
    m_noticeCv.notify_all();
    if (m_plugWatch.joinable()) m_plugWatch.join();
    m_thread.join();
}

// A second call is ignored. The lock is dropped while the file is read and carriers are plugged,
// because SetPlugged's hook calls Notify, which takes the same mutex.
void EmulatedUsbBackend::FollowPlugs(const std::filesystem::path& control) {
    if (m_plugWatch.joinable()) return;
    m_plugWatch = std::thread([this, control] {
        std::unique_lock<std::mutex> lock(m_noticeMutex);
        while (!m_noticeCv.wait_for(lock, std::chrono::milliseconds(kPlugPollMs), [&] { return m_quit; })) {
            lock.unlock();
            for (const auto& [index, plugged] : ReadPowerControl(control))
                if (index >= 0 && static_cast<size_t>(index) < m_carriers.size()) m_carriers[index]->SetPlugged(plugged);
            lock.lock();
        }
    });
}

// Cycles through 2 to 127, so after 127 comes 2. Its own mutex lets carrier hooks call it while
// they hold a carrier's lock.
uint8_t EmulatedUsbBackend::NextAddress() {
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_lastAddress = static_cast<uint8_t>(m_lastAddress >= 127 ? 2 : m_lastAddress + 1);
    return m_lastAddress;
}

// Ordered by plug-in stamp, so a carrier that is unplugged and plugged again moves behind the
// others. Open's index follows this order.
std::vector<Fx2Carrier*> EmulatedUsbBackend::PresentInBusOrder(uint16_t vendorId) {
    std::vector<Fx2Carrier*> present;
    for (auto& c : m_carriers)
        if (c->Config().vendorId == vendorId && c->Present()) present.push_back(c.get());
    std::stable_sort(present.begin(), present.end(),
                     [](const Fx2Carrier* a, const Fx2Carrier* b) { return a->PluggedAt() < b->PluggedAt(); });
    return present;
}

int EmulatedUsbBackend::CountDevices(uint16_t vendorId) { return static_cast<int>(PresentInBusOrder(vendorId).size()); }

std::unique_ptr<usb::UsbConnection> EmulatedUsbBackend::Open(uint16_t vendorId, int index) {
    const std::vector<Fx2Carrier*> present = PresentInBusOrder(vendorId);
    if (index < 0 || static_cast<size_t>(index) >= present.size()) return nullptr;
    // Each connection gets a fresh handle, which serves as its claim holder id.
    return std::make_unique<EmulatedConnection>(*present[static_cast<size_t>(index)], ++m_handles);
}

std::unique_ptr<usb::UsbConnection> EmulatedUsbBackend::OpenAt(const std::string& place) {
    for (auto& c : m_carriers)
        if (c->Present() && PlaceOf(c->Port()) == place) return std::make_unique<EmulatedConnection>(*c, ++m_handles);
    return nullptr;
}

int EmulatedUsbBackend::AddHotplugListener(const std::vector<uint16_t>& vendorIds,
                                           std::function<void(bool, uint16_t)> listener) {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_listeners[m_nextHandle] = Listener{vendorIds, std::move(listener)};
    return m_nextHandle++;
}

// Deliver works from a copy of the listeners, so waiting for the current batch guarantees the
// removed listener is not called afterwards. Called from inside a listener, this never returns.
void EmulatedUsbBackend::RemoveHotplugListener(int handle) {
    std::unique_lock<std::mutex> lock(m_noticeMutex);
    // A listener being called finishes before it is forgotten.
    m_idleCv.wait(lock, [&] { return !m_delivering; });
    m_listeners.erase(handle);
}

void EmulatedUsbBackend::Notify(bool arrived, uint16_t vendorId) {
    {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.emplace_back(arrived, vendorId);
    }
    m_noticeCv.notify_all();
}

// Deliver empties the queue and sets m_delivering in one locked step, so this cannot see both as
// idle while a batch is pending.
void EmulatedUsbBackend::WaitForNotices() {
    std::unique_lock<std::mutex> lock(m_noticeMutex);
    m_idleCv.wait(lock, [&] { return m_notices.empty() && !m_delivering; });
}

// Listeners are copied and run without the lock, so they may add listeners or open devices. A
// listener added during a batch hears only later notices.
void EmulatedUsbBackend::Deliver() {
    std::unique_lock<std::mutex> lock(m_noticeMutex);
    for (;;) {
        m_noticeCv.wait(lock, [&] { return m_quit || !m_notices.empty(); });
        if (m_quit) return;
        auto notices = std::move(m_notices);
        // A moved-from vector's contents are unspecified; clearing it makes the queue empty for
        // sure.
        m_notices.clear();
        auto listeners = m_listeners;
        m_delivering = true;
        lock.unlock();
        // A device takes a moment to come back on the bus; whoever made it leave has
        // moved on to waiting for it by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        for (const auto& [arrived, vendor] : notices)
            for (auto& [handle, listener] : listeners)
                if (std::find(listener.vendors.begin(), listener.vendors.end(), vendor) != listener.vendors.end())
                    listener.call(arrived, vendor);
        lock.lock();
        m_delivering = false;
        m_idleCv.notify_all();
    }
}

}  // namespace rux::sim
