// The engine's notion of time: erase progress is measured in seconds and table
// reading pauses for a second. A simulated bench or a test installs its own clock
// through FlashFpgaSetClock so that this runs on device time, not wall time.
#pragma once

#include <cstdint>

struct FlashFpgaClock;

namespace rux::flash {

uint64_t NowMs();
void SleepMs(unsigned ms);
// Microseconds, for waits as short as one write-buffer program. On an installed
// clock, which counts milliseconds, a short sleep takes at least one of them.
uint64_t NowUs();
void SleepUs(uint64_t us);
// A wait too short to risk a late wake-up on (a burst on a port whose status
// reads cost nothing): the thread stays on its processor, yielding it to
// anything else that is ready. On an installed clock, a sleep as above.
void SpinUs(uint64_t us);
// Null, or null members, restore the steady clock and the real sleep.
void InstallClock(const FlashFpgaClock* clock);

}  // namespace rux::flash
