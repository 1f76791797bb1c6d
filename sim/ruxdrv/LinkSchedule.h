// The link between the host and a simulated carrier, shared by the carriers of
// both buses. It runs on a fixed schedule, one slot per period, as a USB bus
// runs on microframes: a transfer handed over goes on the wire at once, and is
// reported done when the first slot that ends at least a quarter period later
// (its time on the wire) ends. A host that wakes a little late for its next
// transfer so loses nothing, as on a real bus, and the bench's link takes its
// period per transfer, not the period plus the host's wake-up time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace rux::sim {

class LinkSchedule {
public:
    explicit LinkSchedule(uint32_t periodUs = 0);

    // Returns when a transfer handed over now has travelled; at once for a
    // link without time. Transfers of several threads take slots in turn.
    void Carry();

private:
    using Clock = std::chrono::steady_clock;

    uint32_t m_periodUs;
    std::mutex m_mutex;
    Clock::time_point m_epoch;
    Clock::time_point m_lastSlotEnd;
};

}  // namespace rux::sim
