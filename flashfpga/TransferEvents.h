// The transfer-started and transfer-ended events that every engine of the process
// shares with its watchdog. They belong to all living engines together: the first
// engine creates them, the last one closes them, so no engine is ever left
// waiting on an event another engine closed.
#pragma once

#include "Event.h"

namespace rux::flash {

struct TransferEvents {
    rux::Event* started;
    rux::Event* ended;
};

// Registers one more owner and returns the shared events.
TransferEvents AcquireTransferEvents();
// Drops one owner; the last one closes the events and clears the process-wide
// transfer callbacks and progress sink.
void ReleaseTransferEvents();
// The current events (both null when no engine lives).
TransferEvents CurrentTransferEvents();

}  // namespace rux::flash
