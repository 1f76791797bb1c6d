#include "EngineClock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <thread>

#include <sys/prctl.h>

#include "IFFlashFpga.h"

namespace rux::flash {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int64_t kInitialLateNs = 20'000;
constexpr int64_t kMaxSpinNs = 200'000;
constexpr int64_t kSpinMarginNs = 3'000;

// The thread's timer slack lowered for one sleep and restored after it: by
// default a sleep may end 50 us late, half a burst's time.
class FineTimerSlack {
public:
    FineTimerSlack() : m_saved(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0); }
    ~FineTimerSlack() {
        if (m_saved > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_saved), 0, 0, 0);
    }
    FineTimerSlack(const FineTimerSlack&) = delete;
    FineTimerSlack& operator=(const FineTimerSlack&) = delete;

private:
    int m_saved;
};

// Sleeps to a little before the end and spins the rest; the spin follows how
// late this thread's wake-ups have come, so on an idle machine it is short.
void SleepPrecisely(uint64_t us) {
    const auto deadline = Steady::now() + std::chrono::microseconds(us);
    thread_local int64_t lateNs = kInitialLateNs;
    const int64_t spinNs = std::min(lateNs + kSpinMarginNs, kMaxSpinNs);
    if (static_cast<int64_t>(us) * 1000 > spinNs) {
        const auto wake = deadline - std::chrono::nanoseconds(spinNs);
        {
            FineTimerSlack slack;
            std::this_thread::sleep_until(wake);
        }
        const int64_t late = std::max<int64_t>(0, std::chrono::nanoseconds(Steady::now() - wake).count());
        lateNs = late > lateNs ? std::min(late, kMaxSpinNs) : lateNs - (lateNs - late) / 16;
    }
    while (Steady::now() < deadline) {
    }
}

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

std::atomic<uint64_t (*)()> g_nowUs{nullptr};
std::atomic<void (*)(uint64_t)> g_sleepUs{nullptr};

bool RealClockInstalled() { return g_now.load() == &RealNowMs; }

}  // namespace

uint64_t NowMs() { return g_now.load()(); }

void SleepMs(unsigned ms) { g_sleep.load()(ms); }

uint64_t NowUs() {
    if (auto nowUs = g_nowUs.load()) return nowUs();
    if (!RealClockInstalled()) return NowMs() * 1000;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepUs(uint64_t us) {
    if (us == 0) return;
    if (auto sleepUs = g_sleepUs.load()) return sleepUs(us);
    if (!RealClockInstalled()) {
        SleepMs(static_cast<unsigned>(std::min<uint64_t>((us + 999) / 1000, UINT32_MAX)));
        return;
    }
    SleepPrecisely(us);
}

void InstallClock(const FlashFpgaClock* clock) {
    g_now = (clock != nullptr && clock->nowMs != nullptr) ? clock->nowMs : &RealNowMs;
    g_sleep = (clock != nullptr && clock->sleepMs != nullptr) ? clock->sleepMs : &RealSleepMs;
    g_nowUs = clock != nullptr ? clock->nowUs : nullptr;
    g_sleepUs = clock != nullptr ? clock->sleepUs : nullptr;
}

}  // namespace rux::flash
