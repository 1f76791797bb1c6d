/*
 * Implements events that threads wait on singly or as a group. Each event guards its flag with its
 * own mutex. Wait blocks on the event's own condition variable. WaitAny registers one shared
 * Waiter with every event it watches, and Set both notifies the event's condition variable and
 * pokes every registered Waiter. An auto-reset event is cleared by whichever wait consumes it,
 * through TryConsumeLocked.
 */
#include "Event.h"

#include <algorithm>

namespace rux {

// A thread waiting on several events parks on its own condition variable; every
// event it watches pokes it when set, and the thread then rescans in order.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool poked = false;

    void Poke() {
        std::lock_guard<std::mutex> lock(mutex);
        poked = true;
        cv.notify_one();
    }
};

Event::Event(Reset mode, bool initiallySet) : m_set(initiallySet), m_mode(mode) {}

Event::~Event() = default;

void Event::Set() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        // Copied under the lock so the pokes run after m_mutex is released, while other threads
        // may still add or remove waiters.
        waiters = m_waiters;
    }
    // Only one wait can consume an auto-reset event, so waking more would be wasted; a manual
    // event stays set for every waiter.
    if (m_mode == Reset::Auto)
        m_cv.notify_one();
    else
        m_cv.notify_all();
    for (auto& waiter : waiters) waiter->Poke();
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

// The caller must hold m_mutex. Clearing an auto-reset event here makes a second waiter that woke
// for the same Set find it unset.
bool Event::TryConsumeLocked() {
    if (!m_set) return false;
    if (m_mode == Reset::Auto) m_set = false;
    return true;
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_set; };
    if (timeoutMs == kInfinite)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    return TryConsumeLocked();
}

void Event::AddWaiter(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.push_back(waiter);
}

void Event::RemoveWaiter(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
}

int WaitAny(const std::vector<Event*>& events, int timeoutMs) {
    auto waiter = std::make_shared<Event::Waiter>();
    for (Event* e : events) e->AddWaiter(waiter);

    // Unused when timeoutMs is kInfinite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (;;) {
        {
            // Clear the poke before scanning so a Set during the scan is not lost.
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->poked = false;
        }
        // The scan stops at the first event it consumes, so the lowest index wins when several are
        // set and at most one auto-reset event is cleared.
        for (size_t i = 0; i < events.size() && result < 0; ++i) {
            std::lock_guard<std::mutex> lock(events[i]->m_mutex);
            if (events[i]->TryConsumeLocked()) result = static_cast<int>(i);
        }
        if (result >= 0) break;

        std::unique_lock<std::mutex> lock(waiter->mutex);
        if (timeoutMs == kInfinite) {
            // A Set after the scan left poked true, so the predicate returns at once instead of
            // missing it.
            waiter->cv.wait(lock, [&] { return waiter->poked; });
        } else if (!waiter->cv.wait_until(lock, deadline, [&] { return waiter->poked; })) {
            break;
        }
    }
    // Without this the events would keep poking a Waiter nobody waits on.
    for (Event* e : events) e->RemoveWaiter(waiter);
    return result;
}

}  // namespace rux
