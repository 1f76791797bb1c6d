// The carrier's flash word port as the engine takes it: the words go to the
// carrier as they are (PCI: the board's port window; USB: its bulk pipes), so a
// burst and its checks are one transfer. Each board manager has its own port,
// and so its engine reaches only its own carrier.
#pragma once

#include "CarrierLink.h"
#include "IFFlashFpga.h"

struct RuxBoardExc;

namespace rux::board {

struct CarrierPortContext {
    CarrierLink link;
    // Where a carrier failure by exception is recorded (the manager's own).
    RuxBoardExc* lastError = nullptr;
};

// The context is a CarrierPortContext, which must outlive the engine.
extern const FlashPortFunctions kCarrierPort;

}  // namespace rux::board
