// Which backend this process talks through: a bench with USB carriers means the
// emulated ones, anything else the real bus.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "EmulatedUsbBackend.h"
#include "LibusbBackend.h"
#include "UsbBackend.h"

namespace rux::usb {

namespace {

// Counts nothing and opens nothing: a machine without USB support.
class NoBackend final : public UsbBackend {
public:
    int CountDevices(uint16_t) override { return 0; }
    std::unique_ptr<UsbConnection> Open(uint16_t, int) override { return nullptr; }
    int AddHotplugListener(std::function<void(bool, uint16_t)>) override { return 0; }
    void RemoveHotplugListener(int) override {}
};

std::mutex g_mutex;
UsbBackend* g_chosen = nullptr;
std::unique_ptr<UsbBackend> g_automatic;
std::string g_benchOfAutomatic;

std::string BenchNamed() {
    const char* bench = std::getenv("RUX_BENCH");
    return bench ? bench : "";
}

std::unique_ptr<UsbBackend> Choose() {
    if (const char* bench = std::getenv("RUX_BENCH"); bench && *bench) {
        try {
            auto emulated = rux::sim::EmulatedUsbBackend::FromBench(bench);
            if (emulated->CarrierCount() > 0) return emulated;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "RuxDrvUsb: the bench's USB carriers cannot be used: %s\n", e.what());
        }
    }
    if (auto real = MakeLibusbBackend()) return real;
    return std::make_unique<NoBackend>();
}

}  // namespace

UsbBackend& CurrentUsbBackend() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_chosen) return *g_chosen;
    if (!g_automatic) {
        g_benchOfAutomatic = BenchNamed();
        g_automatic = Choose();
    }
    return *g_automatic;
}

void ReconsiderUsbBackend() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_automatic && g_benchOfAutomatic != BenchNamed()) g_automatic.reset();
}

void SetUsbBackend(UsbBackend* backend) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_chosen = backend;
}

}  // namespace rux::usb
