#include "CarrierPort.h"

#include <bit>
#include <vector>

#include "BoardError.h"

namespace rux::board {
namespace {

// Words travel little-endian on both buses.
std::vector<unsigned char> ToWire(const uint32_t* words, int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    return bytes;
}

void FromWire(const unsigned char* bytes, uint32_t* words, int count) {
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        uint32_t w = 0;
        for (size_t b = 0; b < 4; ++b) w |= uint32_t{bytes[4 * i + b]} << (8 * b);
        words[i] = w;
    }
}

CarrierPortContext& Port(void* context) { return *static_cast<CarrierPortContext*>(context); }

// Answers of a transfer that failed half way must not be taken for those of
// the next one.
void DropAnswers(::IFRuxBoard* board) {
    try {
        const int pending = board->GetPendingWords();
        if (pending <= 0) return;
        std::vector<unsigned char> sink(static_cast<size_t>(pending) * 4);
        board->ReadPort(sink.data(), pending * 4);
    } catch (const RUXExc&) {
    }
}

int PciSend(::IFRuxBoard* board, const uint32_t* words, int count) {
    const int bytes = count * 4;
    if constexpr (std::endian::native == std::endian::little) return board->WritePort(words, bytes) == bytes ? 0 : 1;
    const std::vector<unsigned char> wire = ToWire(words, count);
    return board->WritePort(wire.data(), bytes) == bytes ? 0 : 1;
}

int PciReceive(::IFRuxBoard* board, uint32_t* answers, int count) {
    std::vector<unsigned char> wire(static_cast<size_t>(count) * 4);
    if (board->ReadPort(wire.data(), count * 4) != count * 4) return 1;
    FromWire(wire.data(), answers, count);
    return 0;
}

int UsbSend(IFHwUsb* board, const uint32_t* words, int count) {
    if (!board->IsOpen()) return 1;
    const std::vector<unsigned char> wire = ToWire(words, count);
    return board->Write(wire.data(), count * 4) == count * 4 ? 0 : 1;
}

int UsbReceive(IFHwUsb* board, uint32_t* answers, int count) {
    if (!board->IsOpen()) return 1;
    std::vector<unsigned char> wire(static_cast<size_t>(count) * 4);
    if (board->Read(wire.data(), count * 4) != count * 4) return 1;
    FromWire(wire.data(), answers, count);
    return 0;
}

// One transfer; a carrier failure by exception is recorded, any failure
// leaves no stale answers behind on PCI.
template <class PciStep, class UsbStep>
int Transfer(CarrierPortContext& port, PciStep pci, UsbStep usb) {
    int result = 1;
    try {
        if (port.link.pci) result = pci(port.link.pci);
        else if (port.link.usb) result = usb(port.link.usb);
    } catch (const RUXExc& e) {
        RecordTransferFailure(e, port.lastError);
    }
    if (result != 0 && port.link.pci) DropAnswers(port.link.pci);
    return result;
}

int Send(void* context, const uint32_t* words, int count) {
    if (count < 0 || (!words && count > 0)) return 1;
    if (count == 0) return 0;
    return Transfer(
        Port(context), [&](::IFRuxBoard* b) { return PciSend(b, words, count); },
        [&](IFHwUsb* b) { return UsbSend(b, words, count); });
}

int Receive(void* context, uint32_t* answers, int count) {
    if (count < 0 || (!answers && count > 0)) return 1;
    if (count == 0) return 0;
    return Transfer(
        Port(context), [&](::IFRuxBoard* b) { return PciReceive(b, answers, count); },
        [&](IFHwUsb* b) { return UsbReceive(b, answers, count); });
}

// On the engine's watchdog thread.
int Cancel(void* context) {
    const CarrierLink& link = Port(context).link;
    try {
        if (link.pci) return link.pci->CancelTransfer();
        if (link.usb && link.usb->IsOpen()) link.usb->Abort();
    } catch (const RUXExc&) {
    }
    return 0;
}

// A PCI carrier's port is a register window: a status read costs next to
// nothing. On USB each read is a bus round trip.
unsigned Traits(void* context) { return Port(context).link.pci ? FLASH_PORT_CHEAP_STATUS : 0u; }

}  // namespace

const FlashPortFunctions kCarrierPort{&Send, &Receive, &Cancel, &Traits};

}  // namespace rux::board
