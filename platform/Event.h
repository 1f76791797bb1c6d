// Events and critical sections with the semantics the suite was designed on:
// auto-reset events that release one waiter, waits on several with a time-out,
// and re-entrant locks (a worker holding a lock calls back into code that takes it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace rux {

using CriticalSection = std::recursive_mutex;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kInfinite = -1;

class Event {
public:
    enum class Reset { Auto, Manual };
    explicit Event(Reset mode = Reset::Auto, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void ResetEvent();
    // True when signalled within timeoutMs (kInfinite: no limit); an auto-reset
    // event is consumed by the wait that sees it.
    bool Wait(int timeoutMs = kInfinite);
    bool IsSet() const;

private:
    friend int WaitAny(const std::vector<Event*>& events, int timeoutMs);
    struct Waiter;
    bool TryConsumeLocked();
    void AddWaiter(const std::shared_ptr<Waiter>& waiter);
    void RemoveWaiter(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
    Reset m_mode;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

// Index (in the order given) of the first signalled event, consuming it when it
// is auto-reset; -1 on time-out.
int WaitAny(const std::vector<Event*>& events, int timeoutMs);

}  // namespace rux
