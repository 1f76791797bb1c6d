/*
 * The engine's time source: millisecond and microsecond readings, sleeps and spins all go through
 * atomic function pointers that default to the steady clock and real thread sleep. InstallClock
 * swaps them. Microsecond calls use installed microsecond hooks when there are any, fall back to
 * an installed millisecond clock, and read the steady clock directly otherwise.
 */
#include "EngineClock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <thread>

#include "IFFlashFpga.h"
#include "PreciseSleep.h"

namespace rux::flash {
namespace {

uint64_t RealNowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void RealSleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The watchdog thread never reads the clock, but a bench may swap it while an
// engine of another carrier runs: keep each pointer swap atomic.
std::atomic<uint64_t (*)()> g_now{&RealNowMs};
std::atomic<void (*)(unsigned)> g_sleep{&RealSleepMs};

// Null: no microsecond hook, so microsecond time and sleeps derive from the millisecond pair.
std::atomic<uint64_t (*)()> g_nowUs{nullptr};
std::atomic<void (*)(uint64_t)> g_sleepUs{nullptr};

bool RealClockInstalled() { return g_now.load() == &RealNowMs; }

}  // namespace

uint64_t NowMs() { return g_now.load()(); }

void SleepMs(unsigned ms) { g_sleep.load()(ms); }

uint64_t NowUs() {
    if (auto nowUs = g_nowUs.load()) return nowUs();
    // An installed clock without a microsecond hook is scaled, keeping both readings on one
    // timeline.
    if (!RealClockInstalled()) return NowMs() * 1000;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepUs(uint64_t us) {
    if (us == 0) return;
    if (auto sleepUs = g_sleepUs.load()) return sleepUs(us);
    if (!RealClockInstalled()) {
        // Rounded up and clamped to unsigned: 1500 us sleeps 2 ms, 1 us sleeps 1 ms.
        SleepMs(static_cast<unsigned>(std::min<uint64_t>((us + 999) / 1000, UINT32_MAX)));
        return;
    }
    SleepPreciselyUs(us);
}

void SpinUs(uint64_t us) {
    if (us == 0) return;
    // Spinning on the steady clock would not advance an installed clock, so it sleeps instead.
    if (g_sleepUs.load() != nullptr || !RealClockInstalled()) return SleepUs(us);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

void InstallClock(const FlashFpgaClock* clock) {
    g_now = (clock != nullptr && clock->nowMs != nullptr) ? clock->nowMs : &RealNowMs;
    g_sleep = (clock != nullptr && clock->sleepMs != nullptr) ? clock->sleepMs : &RealSleepMs;
    // Microsecond hooks are taken as given, null included, so a clock naming none clears earlier
    // ones.
    g_nowUs = clock != nullptr ? clock->nowUs : nullptr;
    g_sleepUs = clock != nullptr ? clock->sleepUs : nullptr;
}

}  // namespace rux::flash
