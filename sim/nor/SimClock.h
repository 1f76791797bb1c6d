// Time as the simulated hardware sees it: the real steady clock, or a clock that
// tests drive so that minutes of device time pass in no time.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace rux::sim {

class SimClock {
public:
    virtual ~SimClock() = default;
    virtual uint64_t NowNs() const = 0;
    // Called by the device on every bus read; a driven clock may step forward.
    virtual void OnBusRead() {}
};

class RealClock final : public SimClock {
public:
    uint64_t NowNs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
};

// The real clock, but never earlier than the time the last transfer went on
// the wire: a carrier whose writes are posted makes their bus cycles when they
// are handed over, at the time their slot on the link begins, which may lie a
// few slots ahead of the host.
class WireClock final : public SimClock {
public:
    uint64_t NowNs() const override { return std::max(m_real.NowNs(), m_wire.load()); }
    void AtLeast(uint64_t ns) {
        uint64_t seen = m_wire.load();
        while (seen < ns && !m_wire.compare_exchange_weak(seen, ns)) {
        }
    }

private:
    RealClock m_real;
    std::atomic<uint64_t> m_wire{0};
};

// Starts at 0 and moves only when told to (Advance), or by a fixed step on every
// bus read when one is set, so that polling loops terminate deterministically.
class ManualClock final : public SimClock {
public:
    explicit ManualClock(uint64_t stepPerReadNs = 0) : m_stepPerRead(stepPerReadNs) {}
    uint64_t NowNs() const override { return m_now.load(); }
    void OnBusRead() override { m_now += m_stepPerRead.load(); }
    void Advance(uint64_t ns) { m_now += ns; }
    void SetStepPerRead(uint64_t ns) { m_stepPerRead = ns; }

private:
    std::atomic<uint64_t> m_now{0};
    std::atomic<uint64_t> m_stepPerRead;
};

}  // namespace rux::sim
