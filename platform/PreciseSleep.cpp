#include "PreciseSleep.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace rux {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kInitialLateNs = 20'000;
constexpr int64_t kMaxSpinNs = 200'000;
constexpr int64_t kSpinMarginNs = 3'000;

// Lowered timer slack for one sleep, the thread's own restored after it.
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

}  // namespace

void SleepPreciselyUs(uint64_t us) {
    if (us == 0) return;
    const auto deadline = Clock::now() + std::chrono::microseconds(us);
    // How late this thread's wake-ups come: a late one counts at once, early
    // ones bring the figure down slowly.
    thread_local int64_t lateNs = kInitialLateNs;
    const int64_t spinNs = std::min(lateNs + kSpinMarginNs, kMaxSpinNs);
    if (static_cast<int64_t>(us) * 1000 > spinNs) {
        const auto wake = deadline - std::chrono::nanoseconds(spinNs);
        {
            FineTimerSlack slack;
            std::this_thread::sleep_until(wake);
        }
        const int64_t late = std::max<int64_t>(0, std::chrono::nanoseconds(Clock::now() - wake).count());
        lateNs = late > lateNs ? std::min(late, kMaxSpinNs) : lateNs - (lateNs - late) / 16;
    }
    while (Clock::now() < deadline) {
    }
}

}  // namespace rux
