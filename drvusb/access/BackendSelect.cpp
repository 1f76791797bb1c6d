// Which backend this process talks through: a bench with USB carriers means the
// emulated ones, anything else the real bus.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "BackendSelect.h"
#include "DynLib.h"
#include "LibusbBackend.h"
#include "RuxUsbSim.h"

namespace rux::usb {

namespace {

// Counts nothing and opens nothing: a machine without USB support.
class NoBackend final : public UsbBackend {
public:
    int CountDevices(uint16_t) override { return 0; }
    std::unique_ptr<UsbConnection> Open(uint16_t, int) override { return nullptr; }
    std::unique_ptr<UsbConnection> OpenAt(const std::string&) override { return nullptr; }
    int AddHotplugListener(const std::vector<uint16_t>&, std::function<void(bool, uint16_t)>) override { return 0; }
    void RemoveHotplugListener(int) override {}
};

// The bench's bus lives in a library of its own. The library stays loaded for
// the rest of the process once found: its backend may be closed as the process
// exits, when unloading a library from an exit handler can take this one with it.
class SimulatedBus final {
public:
    SimulatedBus(UsbBackend* backend, UsbSimCloseFunction close) : m_backend(backend), m_close(close) {}
    ~SimulatedBus() { m_close(m_backend); }
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;
    UsbBackend& Backend() { return *m_backend; }

private:
    UsbBackend* m_backend;
    UsbSimCloseFunction m_close;
};

// Either backend behind one owner.
struct Automatic {
    std::unique_ptr<SimulatedBus> simulated;
    std::unique_ptr<UsbBackend> other;
    UsbBackend& Backend() { return simulated ? simulated->Backend() : *other; }
};

std::mutex g_mutex;
UsbBackend* g_chosen = nullptr;
std::unique_ptr<Automatic> g_automatic;
std::string g_benchOfAutomatic;

std::string BenchNamed() {
    const char* bench = std::getenv("RUX_BENCH");
    return bench ? bench : "";
}

// The bench's bus, or null when the bench lists no USB carrier or its library
// is not there (a bench of PCI carriers only needs none).
std::unique_ptr<SimulatedBus> OpenSimulatedBus(const char* bench) {
    void* library = rux::LoadLibraryByName(kUsbSimLibrary);
    if (!library) {
        std::fprintf(stderr, "RuxDrvUsb: the bench's USB bus cannot be loaded (%s): %s\n", kUsbSimLibrary,
                     rux::LastLibraryError().c_str());
        return nullptr;
    }
    auto open = reinterpret_cast<UsbSimOpenFunction>(rux::GetLibrarySymbol(library, kUsbSimOpen));
    auto close = reinterpret_cast<UsbSimCloseFunction>(rux::GetLibrarySymbol(library, kUsbSimClose));
    char error[256] = {};
    UsbBackend* backend = open && close ? open(bench, error, sizeof error) : nullptr;
    if (!backend) {
        if (!open || !close) std::fprintf(stderr, "RuxDrvUsb: %s lacks its entry points\n", kUsbSimLibrary);
        else if (error[0]) std::fprintf(stderr, "RuxDrvUsb: the bench's USB carriers cannot be used: %s\n", error);
        rux::FreeLibraryHandle(library);
        return nullptr;
    }
    return std::make_unique<SimulatedBus>(backend, close);
}

std::unique_ptr<Automatic> Choose() {
    auto chosen = std::make_unique<Automatic>();
    if (const char* bench = std::getenv("RUX_BENCH"); bench && *bench) {
        chosen->simulated = OpenSimulatedBus(bench);
        if (chosen->simulated) return chosen;
    }
    chosen->other = MakeLibusbBackend();
    if (!chosen->other) chosen->other = std::make_unique<NoBackend>();
    return chosen;
}

}  // namespace

UsbBackend& CurrentUsbBackend() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_chosen) return *g_chosen;
    if (!g_automatic) {
        g_benchOfAutomatic = BenchNamed();
        g_automatic = Choose();
    }
    return g_automatic->Backend();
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
