#include "TransferWatchdog.h"

#include <chrono>

namespace rux::flash {

TransferWatchdog::TransferWatchdog(std::function<void()> cancel, int watchMs)
    : m_cancel(std::move(cancel)), m_watchMs(watchMs) {
    m_thread = std::thread([this] { Loop(); });
}

TransferWatchdog::~TransferWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TransferWatchdog::Begin() {
    {
        std::lock_guard lock(m_mutex);
        ++m_serial;
        m_underWay = true;
    }
    m_changed.notify_all();
}

void TransferWatchdog::End() {
    {
        std::lock_guard lock(m_mutex);
        m_underWay = false;
    }
    m_changed.notify_all();
}

void TransferWatchdog::Loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_underWay; });
        if (m_stop) break;
        // Only the very transfer that was under way for the whole time is
        // abandoned: one that ended and a new one that began get their own wait.
        const uint64_t watched = m_serial;
        const bool moved = m_changed.wait_for(lock, std::chrono::milliseconds(m_watchMs), [&] {
            return m_stop || !m_underWay || m_serial != watched;
        });
        if (moved) continue;
        lock.unlock();
        if (m_cancel) m_cancel();
        lock.lock();
    }
    lock.unlock();
    // Whatever the carrier is still doing for this engine is abandoned with it.
    if (m_cancel) m_cancel();
}

}  // namespace rux::flash
