// The carrier a board manager drives and the flash word protocol on it outside
// the engine (which has a port of its own, CarrierPort.h): block reads, the
// version word and the partition switch. These reach the process-wide current
// carrier, set by every board manager operation before it uses them.
#pragma once

#include <cstdint>

#include "FlashTable.h"
#include "IFHwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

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

// Transfers to the current carrier (0 = success).
int WriteFlash(AddressValue* pairs, int byteCount);
int ReadFlash(unsigned address, unsigned char* buffer, int count);
int AbandonTransfer();

// Since the last ClearTransferFailure: did a transfer fail by an exception
// (recorded in the current last-error record)?
void ClearTransferFailure();
bool TransferRaised();
// A transfer failed by an exception: recorded in `record` (when not null), and
// TransferRaised says so.
void RecordTransferFailure(const RUXExc& e, RuxBoardExc* record);

// The carrier's reset after it was opened.
void ResetCarrier(const CarrierLink& link);
// The version word of the current carrier; false when it did not answer.
bool ReadVersionWord(uint32_t* word);

}  // namespace rux::board
