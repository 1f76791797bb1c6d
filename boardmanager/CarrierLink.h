// The carrier a board manager drives and the flash word protocol on it: the
// engine's three transfer functions, the version word and the partition switch.
// The engine's callbacks carry no context, so the carrier they reach is the
// process-wide current one, set by every board manager operation before it
// calls the engine.
#pragma once

#include <cstdint>

#include "FlashTable.h"
#include "IFHwUsb.h"
#include "RuxDrv.h"

struct RuxBoardExc;

namespace rux::board {

constexpr int kBusPci = 0;
constexpr int kBusUsb = 1;

struct CarrierLink {
    int bus = -1;
    ::IFRuxBoard* pci = nullptr;  // the PCI driver's carrier object
    IFHwUsb* usb = nullptr;       // the USB driver's board object
    bool Present() const { return pci != nullptr || usb != nullptr; }
};

// Makes `link` the carrier of the transfer functions and `lastError` the record
// they (and GetLastError) report into.
void MakeCurrent(const CarrierLink& link, RuxBoardExc* lastError);
// A board manager going away stops being current.
void ForgetCurrent(const CarrierLink& link, RuxBoardExc* lastError);
RuxBoardExc* CurrentLastError();
// Records a failure in the current last-error record.
void RecordCurrent(const RuxBoardExc& e);

// The transfer functions given to the engine (0 = success).
int WriteFlash(AddressValue* pairs, int byteCount);
int ReadFlash(unsigned address, unsigned char* buffer, int count);
int AbandonTransfer();

// Since the last ClearTransferFailure: did a transfer fail by an exception
// (recorded in the current last-error record)?
void ClearTransferFailure();
bool TransferRaised();

// The carrier's reset after it was opened.
void ResetCarrier(const CarrierLink& link);
// The version word of the current carrier; false when it did not answer.
bool ReadVersionWord(uint32_t* word);

}  // namespace rux::board
