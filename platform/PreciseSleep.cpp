#include "PreciseSleep.h"

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <thread>

namespace rux {
namespace {

using Clock = std::chrono::steady_clock;

// How long before the deadline a sleep ends: it follows the lateness of this
// thread's wake-ups, kept near the fifth-latest in every twenty (a late one
// moves it up by four steps, an early one down by one), so a rare very late
// wake-up moves it no more than a common one and most wake-ups come before the
// deadline.
constexpr int64_t kInitialLeadNs = 10'000;
constexpr int64_t kLeadStepNs = 500;
constexpr int64_t kLateToEarlySteps = 4;
// On a busy machine wake-ups come later still; spinning that long would take
// the processor from the work that is late, so the lead stops here.
constexpr int64_t kMaxLeadNs = 40'000;
// Spinning is only for the last stretch: an early wake-up further off the
// deadline sleeps again, so a thread never burns a whole sleep.
constexpr int64_t kMaxSpinNs = 20'000;
// A sleep of a millisecond or more lets the processor idle deep, and on a
// virtual machine its wake-up comes tens of microseconds late however early it
// is asked for; a second, short sleep after it comes late as often. Such a
// sleep ends this long before its deadline and spins the rest: at most a
// seventh of the sleep on the processor, for a return on time.
constexpr int64_t kLongSleepNs = 1'000'000;
constexpr int64_t kLongSleepSpinNs = 150'000;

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

int64_t NanosecondsUntil(Clock::time_point t) { return std::chrono::nanoseconds(t - Clock::now()).count(); }

// A longer sleep lets the processor idle deeper, and its wake-up comes later
// than a short one's: lateness is followed per length, in doublings from 64 us
// up to the long sleeps below.
constexpr size_t kLengthClasses = 5;

size_t LengthClass(int64_t ns) {
    const auto doublings = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(ns) / 64'000));
    return std::min(doublings, kLengthClasses - 1);
}

}  // namespace

void SleepPreciselyUs(uint64_t us) {
    if (us != 0) SleepPreciselyUntil(Clock::now() + std::chrono::microseconds(us));
}

void SleepPreciselyUntil(std::chrono::steady_clock::time_point deadline) {
    // Shorter sleeps end early by how late this thread's wake-ups come (see
    // above), so most land just before the deadline and spin only the last
    // microseconds.
    thread_local std::array<int64_t, kLengthClasses> leads = [] {
        std::array<int64_t, kLengthClasses> initial{};
        initial.fill(kInitialLeadNs);
        return initial;
    }();
    if (NanosecondsUntil(deadline) >= kLongSleepNs) {
        FineTimerSlack slack;
        std::this_thread::sleep_until(deadline - std::chrono::nanoseconds(kLongSleepSpinNs));
    } else if (NanosecondsUntil(deadline) > kMaxSpinNs) {
        FineTimerSlack slack;
        for (int64_t left = NanosecondsUntil(deadline); left > kMaxSpinNs; left = NanosecondsUntil(deadline)) {
            int64_t& leadNs = leads[LengthClass(left)];
            const auto wake = deadline - std::chrono::nanoseconds(std::min(leadNs, left / 2));
            std::this_thread::sleep_until(wake);
            const int64_t late = -NanosecondsUntil(wake);
            leadNs = std::clamp<int64_t>(
                late > leadNs ? leadNs + kLateToEarlySteps * kLeadStepNs : leadNs - kLeadStepNs, 0, kMaxLeadNs);
        }
    }
    while (Clock::now() < deadline) {
    }
}

}  // namespace rux
