/*
 * Keeps one process-wide pair of auto-reset events, guarded by a mutex and counted by owners,
 * together with an atomic serial for the watched table read.
 */
#include "TransferEvents.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "DeviceProtocol.h"

namespace rux::flash {
namespace {

struct Shared {
    std::mutex mutex;
    int owners = 0;
    std::unique_ptr<rux::Event> started;
    std::unique_ptr<rux::Event> ended;
};

Shared& State() {
    static Shared shared;
    return shared;
}

std::atomic<uint64_t> g_readSerial{0};
std::atomic<uint64_t> g_readUnderWay{0};

}  // namespace

TransferEvents AcquireTransferEvents() {
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    if (s.owners++ == 0) {
        s.started = std::make_unique<rux::Event>(rux::Event::Reset::Auto);
        s.ended = std::make_unique<rux::Event>(rux::Event::Reset::Auto);
    }
    return {s.started.get(), s.ended.get()};
}

void ReleaseTransferEvents() {
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    // A release with no owners does nothing. The last release also resets the process bus to its
    // default state.
    if (s.owners == 0 || --s.owners > 0) return;
    s.started.reset();
    s.ended.reset();
    DeviceBus& bus = ProcessBus();
    bus = DeviceBus{};
}

TransferEvents CurrentTransferEvents() {
    Shared& s = State();
    std::lock_guard lock(s.mutex);
    return {s.started.get(), s.ended.get()};
}

uint64_t BeginWatchedRead() {
    // Serials start at 1, so 0 can mean no read. EndWatchedRead clears the value whatever serial
    // was running.
    const uint64_t serial = ++g_readSerial;
    g_readUnderWay = serial;
    return serial;
}

void EndWatchedRead() { g_readUnderWay = 0; }

uint64_t ReadUnderWay() { return g_readUnderWay.load(); }

}  // namespace rux::flash
