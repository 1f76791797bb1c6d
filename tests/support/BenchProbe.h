// Waiting on the simulated PCI bench instead of on the clock: the stand-in
// driver tells how far its control file watcher has got and whether a transfer
// is inside a carrier's chip. A program that loads the driver by name, as the
// suite's libraries do, finds the same probes in the same loaded copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "DynLib.h"

using PFN_RuxSimWatchPasses = uint64_t (*)();
using PFN_RuxSimTransferUnderWay = int (*)(int);

// Polls `condition` every millisecond until it holds or `deadline` has passed;
// true when it held. A deadline is only for a fault: a sound run never meets it.
template <class Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The stand-in driver the suite's libraries have loaded (null when none could be).
struct BenchProbe {
    PFN_RuxSimWatchPasses watchPasses = nullptr;
    PFN_RuxSimTransferUnderWay transferUnderWay = nullptr;

    static BenchProbe Load() {
        BenchProbe probe;
        if (void* driver = rux::LoadLibraryByName("RuxDrv.dll")) {
            probe.watchPasses = reinterpret_cast<PFN_RuxSimWatchPasses>(rux::GetLibrarySymbol(driver, "RuxSimWatchPasses"));
            probe.transferUnderWay =
                reinterpret_cast<PFN_RuxSimTransferUnderWay>(rux::GetLibrarySymbol(driver, "RuxSimTransferUnderWay"));
        }
        return probe;
    }
    explicit operator bool() const { return watchPasses != nullptr && transferUnderWay != nullptr; }

    // Waits until the watcher has made a whole pass that began after now: a
    // change written to the control file before the call has then been applied
    // and reported, or held back if reports are paused.
    bool WaitForWatchPass() const {
        const uint64_t now = watchPasses();
        // The pass under way may have read the file before the change.
        return PollUntil([&] { return watchPasses() >= now + 2; });
    }
};
