/*
 * Keeps one process-wide current carrier and last-error record, and runs the raw word transfers on
 * that carrier: batched byte reads, whole writes of address/value pairs, cancel, reset and the
 * version word. MakeCurrent must come before any transfer, because every function here reads
 * g_current. A RUXExc from a driver is caught, recorded through Record and turned into result 1.
 * g_raised stays set until ClearTransferFailure, so a caller can tell a failure by exception from
 * a plain refusal.
 */
#include "CarrierLink.h"

#include <algorithm>
#include <vector>

#include "BoardError.h"

namespace rux::board {

namespace {

constexpr uint32_t kReadRequest = 0x80000000;
constexpr uint32_t kVersionRequest = 0xC0000000;
// Read requests go out as many words per transfer: one transfer costs far more
// than one word on either bus.
constexpr int kReadBatch = 1024;

CarrierLink g_current;
RuxBoardExc* g_lastError = nullptr;
// Set by Record and RecordTransferFailure, and cleared only by ClearTransferFailure.
bool g_raised = false;

// The raised flag is set even when no last-error record is current; only the copy into the record
// is skipped.
void Record(const RUXExc& e) {
    g_raised = true;
    if (g_lastError) *g_lastError = MakeBoardExc(e);
}

// One batch of read requests and their answers; false when the carrier failed.
bool ReadBatch(uint32_t address, unsigned char* buffer, int count) {
    std::vector<uint32_t> words(static_cast<size_t>(count));
    // Each flash byte is asked for by one word with the read bit set. For example, address 0x100
    // with count 3 sends 0x80000100, 0x80000101 and 0x80000102.
    for (int i = 0; i < count; ++i) words[static_cast<size_t>(i)] = (address + static_cast<uint32_t>(i)) | kReadRequest;
    const int bytes = count * 4;
    if (g_current.pci) {
        g_current.pci->WritePort(words.data(), bytes);
        // The answers overwrite the request words in the same vector. On PCI the results are not
        // looked at, so only a thrown RUXExc ends the read early.
        g_current.pci->ReadPort(words.data(), bytes);
    } else {
        if (!g_current.usb->IsOpen()) return false;
        if (g_current.usb->Write(words.data(), bytes) <= 0) return false;
        if (g_current.usb->Read(words.data(), bytes) <= 0) return false;
    }
    // Words travel little-endian, the flash byte in the low byte.
    for (int i = 0; i < count; ++i) {
        const auto* w = reinterpret_cast<const unsigned char*>(&words[static_cast<size_t>(i)]);
        // w[0] is the word's lowest-addressed byte, which is the low byte on a little-endian host.
        buffer[i] = w[0];
    }
    return true;
}

}  // namespace

void MakeCurrent(const CarrierLink& link, RuxBoardExc* lastError) {
    g_current = link;
    g_lastError = lastError;
}

void ForgetCurrent(const CarrierLink& link, RuxBoardExc* lastError) {
    // The carrier is matched by its driver objects, not by bus. A manager that is not current
    // leaves the current state alone.
    if (g_current.pci == link.pci && g_current.usb == link.usb) g_current = CarrierLink{};
    if (g_lastError == lastError) g_lastError = nullptr;
}

RuxBoardExc* CurrentLastError() { return g_lastError; }

void RecordCurrent(const RuxBoardExc& e) {
    if (g_lastError) *g_lastError = e;
}

int WriteFlash(AddressValue* pairs, int byteCount) {
    if (!g_current.Present()) return 1;
    try {
        if (g_current.pci) {
            g_current.pci->WritePort(pairs, byteCount);
            return 0;
        }
        return g_current.usb->IsOpen() && g_current.usb->Write(pairs, byteCount) > 0 ? 0 : 1;
    } catch (const RUXExc& e) {
        Record(e);
        return 1;
    }
}

int ReadFlash(unsigned address, unsigned char* buffer, int count) {
    if (!g_current.Present()) return 1;
    try {
        for (int done = 0; done < count;) {
            // For example, count 2500 reads batches of 1024, 1024 and 452. If a batch fails, the
            // call returns 1 and the bytes of earlier batches stay in the buffer.
            const int n = std::min(kReadBatch, count - done);
            if (!ReadBatch(address + static_cast<unsigned>(done), buffer + done, n)) return 1;
            done += n;
        }
        return 0;
    } catch (const RUXExc& e) {
        Record(e);
        return 1;
    }
}

int AbandonTransfer() {
    try {
        // On PCI this returns the driver's cancel result. On USB, with no carrier, or on an
        // exception, it returns 0.
        if (g_current.pci) return g_current.pci->CancelTransfer();
        if (g_current.usb && g_current.usb->IsOpen()) g_current.usb->Abort();
    } catch (const RUXExc& e) {
        Record(e);
    }
    return 0;
}

void ClearTransferFailure() { g_raised = false; }

void RecordTransferFailure(const RUXExc& e, RuxBoardExc* record) {
    g_raised = true;
    if (record) *record = MakeBoardExc(e);
}
bool TransferRaised() { return g_raised; }

void ResetCarrier(const CarrierLink& link) {
    // When both are set, USB wins.
    if (link.usb) link.usb->Reset();
    else if (link.pci) link.pci->Init();
}

bool ReadVersionWord(uint32_t* word) {
    *word = 0;
    if (g_current.usb) {
        if (!g_current.usb->IsOpen()) return false;
        uint32_t request = kVersionRequest;
        if (g_current.usb->Write(&request, 4) <= 0) return false;
        return g_current.usb->Read(word, 4) > 0;
    }
    if (g_current.pci) {
        uint32_t request = kVersionRequest;
        g_current.pci->WritePort(&request, 4);
        g_current.pci->ReadPort(word, 4);
    }
    // With no current carrier, or on PCI, the result is true. Without a carrier the word stays 0.
    return true;
}

}  // namespace rux::board
