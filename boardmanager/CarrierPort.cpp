#include "CarrierPort.h"

#include "BoardError.h"
#include "BoardWordPort.h"

namespace rux::board {
namespace {

CarrierPortContext& Port(void* context) { return *static_cast<CarrierPortContext*>(context); }

// A carrier's move of bytes whose failure by exception is recorded (the board
// manager reports it) before the shared port counts it as a failed transfer.
template <class Move>
auto Recorded(CarrierPortContext& port, Move move) {
    return [&port, move](auto* bytes, int n) -> int {
        try {
            return move(bytes, n);
        } catch (const RUXExc& e) {
            RecordTransferFailure(e, port.lastError);
            return -1;
        }
    };
}

int Send(void* context, const uint32_t* words, int count) {
    if (rux::port::BadWords(words, count)) return 1;
    CarrierPortContext& port = Port(context);
    if (::IFRuxBoard* pci = port.link.pci) {
        const int result = rux::port::SendWords(
            Recorded(port, [pci](const void* bytes, int n) { return pci->WritePort(bytes, n); }), words, count);
        if (result != 0) rux::port::DropPendingAnswers(pci);
        return result;
    }
    if (IFHwUsb* usb = port.link.usb)
        return rux::port::SendWords(
            Recorded(port, [usb](const void* bytes, int n) { return usb->IsOpen() ? usb->Write(bytes, n) : -1; }),
            words, count);
    return 1;
}

int Receive(void* context, uint32_t* answers, int count) {
    if (rux::port::BadWords(answers, count)) return 1;
    CarrierPortContext& port = Port(context);
    if (::IFRuxBoard* pci = port.link.pci) {
        const int result = rux::port::ReceiveWords(
            Recorded(port, [pci](void* bytes, int n) { return pci->ReadPort(bytes, n); }), answers, count);
        if (result != 0) rux::port::DropPendingAnswers(pci);
        return result;
    }
    if (IFHwUsb* usb = port.link.usb)
        return rux::port::ReceiveWords(
            Recorded(port, [usb](void* bytes, int n) { return usb->IsOpen() ? usb->Read(bytes, n) : -1; }), answers,
            count);
    return 1;
}

// On the engine's watchdog thread.
int Cancel(void* context) {
    const CarrierLink& link = Port(context).link;
    if (link.usb) return rux::port::Cancel(link.usb);
    try {
        return link.pci ? link.pci->CancelTransfer() : 0;
    } catch (const RUXExc&) {
        return 0;
    }
}

// A PCI carrier's port is a register window: a status read costs next to
// nothing, and writes are posted. On USB each read is a bus round trip.
unsigned Traits(void* context) {
    return Port(context).link.pci ? FLASH_PORT_CHEAP_STATUS | FLASH_PORT_POSTED_WRITES : 0u;
}

}  // namespace

const FlashPortFunctions kCarrierPort{&Send, &Receive, &Cancel, &Traits};

}  // namespace rux::board
