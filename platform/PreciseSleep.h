// A sleep as long as asked, not noticeably longer: the engine's waits for the
// chip and the bench's simulated links both pace by it.
#pragma once

#include <cstdint>

namespace rux {

// Returns after `us` microseconds and not noticeably later: the calling thread's
// timer slack is lowered for the sleep, and the last stretch, which a wake-up on
// a busy machine overshoots, is spun. The spin follows the lateness of this
// thread's recent wake-ups, so on an idle machine it stays short.
void SleepPreciselyUs(uint64_t us);

}  // namespace rux
