#include "LinkSchedule.h"

#include <algorithm>

#include "PreciseSleep.h"

namespace rux::sim {

LinkSchedule::LinkSchedule(uint32_t periodUs)
    : m_periodUs(periodUs), m_epoch(Clock::now()), m_lastSlotEnd(m_epoch) {}

void LinkSchedule::Carry() {
    if (m_periodUs == 0) return;
    const std::chrono::microseconds period(m_periodUs);
    Clock::time_point slotEnd;
    {
        std::lock_guard lock(m_mutex);
        // The first slot end at least a quarter period away (the transfer's
        // time on the wire), and never a slot another transfer has taken.
        const auto earliest = Clock::now() + period / 4 - m_epoch;
        const auto slots = (earliest + period - std::chrono::nanoseconds(1)) / period;
        slotEnd = std::max(m_epoch + slots * period, m_lastSlotEnd + period);
        m_lastSlotEnd = slotEnd;
    }
    rux::SleepPreciselyUntil(slotEnd);
}

}  // namespace rux::sim
