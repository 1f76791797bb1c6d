// The transfer-started and transfer-ended events that every engine of the process
// shares with its watchdog. They belong to all living engines together: the first
// engine creates them, the last one closes them, so no engine is ever left
// waiting on an event another engine closed.
#pragma once

#include <cstdint>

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

// The table read under way. Auto-reset events only count signals, and a start
// signal can outlive its read (the watchdog woke late, the next read cleared the
// end signal it would have taken): the watchdog asks here whether a read is
// really still running before it abandons one.
uint64_t BeginWatchedRead();
void EndWatchedRead();
// Serial of the read under way, 0 when none.
uint64_t ReadUnderWay();

}  // namespace rux::flash
