// The simulated bench's USB carriers behind the device access layer, in place of
// libusb: devices counted and opened by vendor id in the order they were plugged
// in, or found by their place (hub port); hot-plug notices delivered on a thread
// of their own, to the listeners of the device's vendor, as a bus would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Fx2Carrier.h"
#include "UsbBackend.h"

namespace rux::sim {

class EmulatedUsbBackend final : public usb::UsbBackend {
public:
    explicit EmulatedUsbBackend(const std::vector<UsbCarrierConfig>& carriers);
    // The USB carriers of a bench file; throws BenchError or std::runtime_error.
    static std::unique_ptr<EmulatedUsbBackend> FromBench(const std::filesystem::path& bench);
    ~EmulatedUsbBackend() override;

    int CountDevices(uint16_t vendorId) override;
    std::unique_ptr<usb::UsbConnection> Open(uint16_t vendorId, int index) override;
    std::unique_ptr<usb::UsbConnection> OpenAt(const std::string& place) override;
    int AddHotplugListener(const std::vector<uint16_t>& vendorIds,
                           std::function<void(bool, uint16_t)> listener) override;
    void RemoveHotplugListener(int handle) override;

    size_t CarrierCount() const { return m_carriers.size(); }
    Fx2Carrier& Carrier(size_t i) { return *m_carriers[i]; }
    // Waits until every hot-plug notice queued so far has been delivered.
    void WaitForNotices();
    // Follows the plugs that "ruxbench usb" writes beside the bench, as long as this lives.
    void FollowPlugs(const std::filesystem::path& control);

private:
    std::vector<Fx2Carrier*> PresentInBusOrder(uint16_t vendorId);
    uint8_t NextAddress();
    void Notify(bool arrived, uint16_t vendorId);
    void Deliver();

    std::vector<std::unique_ptr<Fx2Carrier>> m_carriers;
    std::mutex m_addressMutex;
    uint8_t m_lastAddress = 1;

    std::mutex m_noticeMutex;
    std::condition_variable m_noticeCv;
    std::condition_variable m_idleCv;
    std::vector<std::pair<bool, uint16_t>> m_notices;
    bool m_delivering = false;
    bool m_quit = false;
    int m_nextHandle = 1;
    struct Listener {
        std::vector<uint16_t> vendors;  // only these vendors' devices are told
        std::function<void(bool, uint16_t)> call;
    };
    std::map<int, Listener> m_listeners;
    std::atomic<uint64_t> m_handles{0};
    std::thread m_thread;
    std::thread m_plugWatch;
};

}  // namespace rux::sim
