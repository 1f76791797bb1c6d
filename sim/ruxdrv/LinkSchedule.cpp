#include "LinkSchedule.h"

#include <algorithm>
#include <thread>

#include "PreciseSleep.h"

namespace rux::sim {

LinkSchedule::LinkSchedule(uint32_t periodUs)
    : m_periodUs(periodUs), m_epoch(Clock::now()), m_lastSlotEnd(m_epoch) {}

LinkSchedule::Clock::time_point LinkSchedule::TakeSlot(Clock::time_point wire) {
    const std::chrono::microseconds period(m_periodUs);
    // The first slot end at least a quarter period after the words went on
    // the wire (their time there), and never a slot another transfer has taken.
    const auto earliest = wire + period / 4 - m_epoch;
    const auto slots = (earliest + period - std::chrono::nanoseconds(1)) / period;
    m_lastSlotEnd = std::max(m_epoch + slots * period, m_lastSlotEnd + period);
    return m_lastSlotEnd;
}

void LinkSchedule::Carry() {
    if (m_periodUs == 0) return;
    Clock::time_point slotEnd;
    {
        std::lock_guard lock(m_mutex);
        slotEnd = TakeSlot(Clock::now());
    }
    rux::SleepPreciselyUntil(slotEnd);
}

LinkSchedule::Clock::time_point LinkSchedule::Post(unsigned depth) {
    if (m_periodUs == 0) return Clock::now();
    const std::chrono::microseconds period(m_periodUs);
    depth = std::max(depth, 2u);
    for (;;) {
        Clock::time_point drained;
        {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            // Fewer than `depth` transfers not yet done: this one joins them.
            if (m_lastSlotEnd - now <= period * (depth - 1)) {
                const auto wire = std::max(now, m_lastSlotEnd);
                m_lastSlotEnd = wire + period;
                return wire;
            }
            drained = m_lastSlotEnd - period * (depth / 2);
        }
        // Half the queue is still ahead of this transfer then: a late wake-up
        // costs the link nothing, so the sleep need not be precise.
        std::this_thread::sleep_until(drained);
    }
}

}  // namespace rux::sim
