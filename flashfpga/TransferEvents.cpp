#include "TransferEvents.h"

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

}  // namespace rux::flash
