#include <gtest/gtest.h>

#include <chrono>

#include "PreciseSleep.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whatever path a sleep takes (spin only, short sleeps ended early by their
// lead, a long sleep that spins its end), it never returns before its time.
TEST(PreciseSleep, NeverReturnsEarly) {
    for (const uint64_t us : {0u, 5u, 30u, 150u, 900u, 1'000u, 2'500u}) {
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            rux::SleepPreciselyUs(us);
            EXPECT_GE(Clock::now() - start, std::chrono::microseconds(us)) << us << " us";
        }
    }
}

TEST(PreciseSleep, ADeadlineAlreadyPastReturnsAtOnce) {
    const auto start = Clock::now();
    rux::SleepPreciselyUntil(start - std::chrono::milliseconds(5));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
