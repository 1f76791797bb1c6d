// Each engine's watchdog: every transfer the engine makes is announced here, and
// one that has not come back after the watchdog time is abandoned through the
// port's cancel function, again after every further watchdog time, until it
// returns. Each engine has its own, so a hung carrier never stalls another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace rux::flash {

class TransferWatchdog {
public:
    // cancel runs on the watchdog thread, and once more when the watchdog stops.
    TransferWatchdog(std::function<void()> cancel, int watchMs);
    ~TransferWatchdog();
    TransferWatchdog(const TransferWatchdog&) = delete;
    TransferWatchdog& operator=(const TransferWatchdog&) = delete;

    void Begin();
    void End();

private:
    void Loop();

    std::function<void()> m_cancel;
    const int m_watchMs;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_serial = 0;     // counts transfers begun
    bool m_underWay = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Marks one transfer as under way for as long as it lives; a null watchdog
// watches nothing.
class WatchedTransfer {
public:
    explicit WatchedTransfer(TransferWatchdog* watchdog) : m_watchdog(watchdog) {
        if (m_watchdog != nullptr) m_watchdog->Begin();
    }
    ~WatchedTransfer() {
        if (m_watchdog != nullptr) m_watchdog->End();
    }
    WatchedTransfer(const WatchedTransfer&) = delete;
    WatchedTransfer& operator=(const WatchedTransfer&) = delete;

private:
    TransferWatchdog* m_watchdog;
};

}  // namespace rux::flash
