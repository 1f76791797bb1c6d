// The link between the host and a simulated carrier, shared by the carriers of
// both buses. It runs on a fixed schedule, one slot per period, as a USB bus
// runs on microframes: a transfer handed over goes on the wire at once, and is
// reported done when the first slot that ends at least a quarter period later
// (its time on the wire) ends. A host that wakes a little late for its next
// transfer so loses nothing, as on a real bus, and the bench's link takes its
// period per transfer, not the period plus the host's wake-up time.
//
// Writes to a PCI carrier are posted, as on the real bus: the host hands a
// write transfer over and goes on while it waits its turn on the link. Each
// takes a whole period from the moment it goes on the wire, one after the
// other, so the words of two writes never reach the chip closer than a period
// apart. A host that wakes late then finds the link still busy with what it
// queued, instead of idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace rux::sim {

class LinkSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkSchedule(uint32_t periodUs = 0);

    // Returns when a transfer handed over now has travelled; at once for a
    // link without time. Transfers of several threads take slots in turn.
    void Carry();

    // A write transfer handed over now, posted: returns the time its words go
    // on the wire (now, or when the link is done with those ahead). When
    // `depth` transfers wait on the link already, it first waits until only
    // half of them do, so a host keeping the link busy wakes once for several.
    Clock::time_point Post(unsigned depth);

private:
    // Takes the slot of a transfer whose words go on the wire at `wire`; its end.
    Clock::time_point TakeSlot(Clock::time_point wire);

    uint32_t m_periodUs;
    std::mutex m_mutex;
    Clock::time_point m_epoch;
    Clock::time_point m_lastSlotEnd;
};

}  // namespace rux::sim
