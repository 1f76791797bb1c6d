// The engine's notion of time: erase progress is measured in seconds and table
// reading pauses for a second. A simulated bench or a test installs its own clock
// through FlashFpgaSetClock so that this runs on device time, not wall time.
#pragma once

#include <cstdint>

struct FlashFpgaClock;

namespace rux::flash {

uint64_t NowMs();
void SleepMs(unsigned ms);
// Null, or null members, restore the steady clock and the real sleep.
void InstallClock(const FlashFpgaClock* clock);

}  // namespace rux::flash
