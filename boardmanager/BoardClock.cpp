#include "BoardClock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "IFFlashFpga.h"
#include "IFRuxBoard.h"

namespace rux::board {

namespace {
std::atomic<void (*)(unsigned)> g_sleep{nullptr};
}

void Sleep(unsigned ms) {
    if (auto sleep = g_sleep.load()) return sleep(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace rux::board

RUX_EXTERN_C void RuxBoardSetClock(const FlashFpgaClock* clock) {
    rux::board::g_sleep = clock ? clock->sleepMs : nullptr;
    // The engine runs in this process too; its pauses follow the same clock.
    FlashFpgaSetClock(clock);
}
