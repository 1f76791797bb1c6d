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

// The chip's clock behind a link of posted writes: while a transfer's bus
// cycles are made it stands at the time that transfer went on the wire, however
// late the host came to make them; otherwise it is the real clock, never
// earlier than that. Wire times only grow, so it never runs backwards for the
// transfers themselves.
class WireClock final : public SimClock {
public:
    uint64_t NowNs() const override {
        const uint64_t wire = m_wire.load();
        return m_pinned.load() ? wire : std::max(m_real.NowNs(), wire);
    }
    // Until Unpin, the clock stands at ns (or a later wire time already seen).
    void Pin(uint64_t ns) {
        uint64_t seen = m_wire.load();
        while (seen < ns && !m_wire.compare_exchange_weak(seen, ns)) {
        }
        m_pinned = true;
    }
    void Unpin() { m_pinned = false; }

private:
    RealClock m_real;
    std::atomic<uint64_t> m_wire{0};
    std::atomic<bool> m_pinned{false};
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
