#include "TransferWatchdog.h"

#include <chrono>

namespace rux::flash {
namespace {
// How often the watchdog looks: a hung transfer is abandoned at most this long
// after the watchdog time.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
}  // namespace

TransferWatchdog::TransferWatchdog(std::function<void()> cancel, int watchMs)
    : m_cancel(std::move(cancel)), m_watchMs(watchMs) {
    m_thread = std::thread([this] { Loop(); });
}

TransferWatchdog::~TransferWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TransferWatchdog::Loop() {
    using Clock = std::chrono::steady_clock;
    uint64_t watched = 0;  // serial of the transfer seen under way, 0 none
    Clock::time_point since{};
    std::unique_lock lock(m_mutex);
    while (!m_stopped.wait_for(lock, kLookEvery, [this] { return m_stop; })) {
        // Only the very transfer that was under way for the whole time is
        // abandoned: one that ended and a new one that began get their own wait.
        const uint64_t serial = m_serial.load();
        if (!m_underWay.load()) {
            watched = 0;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (serial != watched) {
            watched = serial;
            since = now;
            continue;
        }
        if (now - since < std::chrono::milliseconds(m_watchMs)) continue;
        since = now;
        lock.unlock();
        if (m_cancel) m_cancel();
        lock.lock();
    }
    lock.unlock();
    // Whatever the carrier is still doing for this engine is abandoned with it.
    if (m_cancel) m_cancel();
}

}  // namespace rux::flash
