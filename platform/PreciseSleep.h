// A sleep as long as asked, not noticeably longer: the engine's waits for the
// chip and the bench's simulated links both pace by it.
#pragma once

#include <chrono>
#include <cstdint>

namespace rux {

// Returns after `us` microseconds and not noticeably later: the calling thread's
// timer slack is lowered for the sleep, which ends early by about as much as
// this thread's recent wake-ups came late; only the last few microseconds, when
// it woke early, are spun; a sleep of a millisecond or more spins its last
// 150 us. A wake-up later than usual is not made up for.
void SleepPreciselyUs(uint64_t us);
void SleepPreciselyUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace rux
