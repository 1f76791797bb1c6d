// The engine's word port over a board that moves bytes: words go out
// little-endian through the board's write and come back through its read. Each
// carrier's route (the manager's, the USB driver's own module flash, the board
// manager's) puts its board behind these instead of converting words itself.
#pragma once

#include <cstdint>
#include <vector>

#include "IFHwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

namespace rux::port {

inline std::vector<unsigned char> ToWire(const uint32_t* words, int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(4 * i + b)] = static_cast<unsigned char>(words[i] >> (8 * b));
    return bytes;
}

inline void FromWire(const unsigned char* bytes, uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= uint32_t{bytes[4 * i + b]} << (8 * b);
        words[i] = w;
    }
}

// The port's answer for a call it cannot serve: its arguments make no sense.
inline bool BadWords(const void* words, int count) { return count < 0 || (!words && count > 0); }

// 0 when every word went out. write(bytes, n) returns the bytes moved and may
// raise RUXExc; either shortfall is a failed send.
template <class WriteBytes>
int SendWords(WriteBytes write, const uint32_t* words, int count) {
    if (BadWords(words, count)) return 1;
    if (count == 0) return 0;
    try {
        const std::vector<unsigned char> wire = ToWire(words, count);
        return write(wire.data(), count * 4) == count * 4 ? 0 : 1;
    } catch (const RUXExc&) {
        return 1;
    }
}

// 0 when all answers arrived; read(bytes, n) as write above.
template <class ReadBytes>
int ReceiveWords(ReadBytes read, uint32_t* answers, int count) {
    if (BadWords(answers, count)) return 1;
    if (count == 0) return 0;
    try {
        std::vector<unsigned char> wire(static_cast<size_t>(count) * 4);
        if (read(wire.data(), count * 4) != count * 4) return 1;
        FromWire(wire.data(), answers, count);
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

// A USB carrier's bulk pipes; a closed board moves nothing.
inline int SendWords(IFHwUsb* board, const uint32_t* words, int count) {
    if (!board) return 1;
    return SendWords([board](const void* bytes, int n) { return board->IsOpen() ? board->Write(bytes, n) : -1; },
                     words, count);
}

inline int ReceiveWords(IFHwUsb* board, uint32_t* answers, int count) {
    if (!board) return 1;
    return ReceiveWords([board](void* bytes, int n) { return board->IsOpen() ? board->Read(bytes, n) : -1; },
                        answers, count);
}

// A PCI carrier keeps the answers of a transfer that failed half way: they
// are read off and dropped, so they are not taken for those of the next one.
inline void DropPendingAnswers(::IFRuxBoard* board) {
    try {
        const int pending = board->GetPendingWords();
        if (pending <= 0) return;
        std::vector<unsigned char> sink(static_cast<size_t>(pending) * 4);
        board->ReadPort(sink.data(), pending * 4);
    } catch (const RUXExc&) {
    }
}

// Runs on the engine's watchdog thread while a transfer hangs on the board.
inline int Cancel(IFHwUsb* board) {
    if (!board) return 0;
    try {
        return board->IsOpen() ? board->Abort() : 0;
    } catch (const RUXExc&) {
        return 0;
    }
}

}  // namespace rux::port
