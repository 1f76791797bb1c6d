// Each engine's watchdog: every transfer the engine makes is announced here, and
// one that has not come back after the watchdog time is abandoned through the
// port's cancel function, again after every further watchdog time, until it
// returns. Each engine has its own, so a hung carrier never stalls another.
// Announcing a transfer costs two atomic stores: the watchdog looks on its own
// a few times a second instead of being woken for every transfer.
#pragma once

#include <atomic>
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

    void Begin() {
        m_serial.fetch_add(1);
        m_underWay.store(true);
    }
    void End() { m_underWay.store(false); }

private:
    void Loop();

    std::function<void()> m_cancel;
    const int m_watchMs;
    std::atomic<uint64_t> m_serial{0};  // counts transfers begun
    std::atomic<bool> m_underWay{false};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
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
