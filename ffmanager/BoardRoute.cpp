#include "BoardRoute.h"

#include <bit>
#include <cstring>
#include <vector>

#include "IFHwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

namespace ffm {
namespace {

// Words travel little-endian on both buses.
std::vector<unsigned char> ToWire(const uint32_t* words, int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(4 * i + b)] = static_cast<unsigned char>(words[i] >> (8 * b));
    return bytes;
}

void FromWire(const unsigned char* bytes, uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= uint32_t{bytes[4 * i + b]} << (8 * b);
        words[i] = w;
    }
}

// Answers of a transfer that failed half way must not be taken for those of the
// next one.
void DropAnswers(IFRuxBoard* board) {
    try {
        const int pending = board->GetPendingWords();
        if (pending <= 0) return;
        std::vector<unsigned char> sink(static_cast<size_t>(pending) * 4);
        board->ReadPort(sink.data(), pending * 4);
    } catch (const RUXExc&) {
    }
}

int PciSend(IFRuxBoard* board, const uint32_t* words, int count) {
    const int bytes = count * 4;
    try {
        if constexpr (std::endian::native == std::endian::little) {
            if (board->WritePort(words, bytes) == bytes) return 0;
        } else {
            const std::vector<unsigned char> wire = ToWire(words, count);
            if (board->WritePort(wire.data(), bytes) == bytes) return 0;
        }
    } catch (const RUXExc&) {
    }
    DropAnswers(board);
    return 1;
}

int PciReceive(IFRuxBoard* board, uint32_t* answers, int count) {
    std::vector<unsigned char> wire(static_cast<size_t>(count) * 4);
    try {
        if (board->ReadPort(wire.data(), count * 4) == count * 4) {
            FromWire(wire.data(), answers, count);
            return 0;
        }
    } catch (const RUXExc&) {
    }
    DropAnswers(board);
    return 1;
}

int UsbSend(IFHwUsb* board, const uint32_t* words, int count) {
    try {
        if (!board->IsOpen()) return 1;
        const std::vector<unsigned char> wire = ToWire(words, count);
        return board->Write(wire.data(), count * 4) == count * 4 ? 0 : 1;
    } catch (const RUXExc&) {
        return 1;
    }
}

int UsbReceive(IFHwUsb* board, uint32_t* answers, int count) {
    try {
        if (!board->IsOpen()) return 1;
        std::vector<unsigned char> wire(static_cast<size_t>(count) * 4);
        if (board->Read(wire.data(), count * 4) != count * 4) return 1;
        FromWire(wire.data(), answers, count);
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int Send(void* context, const uint32_t* words, int count) {
    const auto* ref = static_cast<const BoardRef*>(context);
    if (!ref || !ref->board || ref->closing.load() || count < 0 || (!words && count > 0)) return 1;
    if (count == 0) return 0;
    if (ref->bus == 0) return PciSend(static_cast<IFRuxBoard*>(ref->board), words, count);
    if (ref->bus == 1) return UsbSend(static_cast<IFHwUsb*>(ref->board), words, count);
    return 1;
}

int Receive(void* context, uint32_t* answers, int count) {
    const auto* ref = static_cast<const BoardRef*>(context);
    if (!ref || !ref->board || ref->closing.load() || count < 0 || (!answers && count > 0)) return 1;
    if (count == 0) return 0;
    if (ref->bus == 0) return PciReceive(static_cast<IFRuxBoard*>(ref->board), answers, count);
    if (ref->bus == 1) return UsbReceive(static_cast<IFHwUsb*>(ref->board), answers, count);
    return 1;
}

// Runs on the engine's watchdog thread, which never takes the engine's lock: a
// hung transfer holds it.
int Cancel(void* context) {
    const auto* ref = static_cast<const BoardRef*>(context);
    if (!ref || !ref->board) return 0;
    try {
        if (ref->bus == 0) return static_cast<IFRuxBoard*>(ref->board)->CancelTransfer();
        if (ref->bus == 1) {
            auto* board = static_cast<IFHwUsb*>(ref->board);
            return board->IsOpen() ? board->Abort() : 0;
        }
        return ref->bus - 1;
    } catch (const RUXExc&) {
        return 0;
    }
}

// A PCI carrier's port is a register window: a status read costs next to
// nothing. On USB each read is a bus round trip.
unsigned Traits(void* context) {
    const auto* ref = static_cast<const BoardRef*>(context);
    return ref && ref->bus == 0 ? FLASH_PORT_CHEAP_STATUS : 0u;
}

}  // namespace

const FlashPortFunctions kBoardPort{&Send, &Receive, &Cancel, &Traits};

void EngineLock::lock() {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_released.wait(guard, [this] { return FreeForCaller(); });
    m_owner = std::this_thread::get_id();
    ++m_depth;
}

bool EngineLock::try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_released.wait_for(guard, wait, [this] { return FreeForCaller(); })) return false;
    m_owner = std::this_thread::get_id();
    ++m_depth;
    return true;
}

void EngineLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_depth > 0 && --m_depth == 0) {
        m_owner = std::thread::id();
        m_released.notify_all();
    }
}

EngineSession::EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress,
                             void* context)
    : m_lock(board->engineLock) {
    Enter(engine, progress, context);
}

EngineSession::EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress,
                             void* context, int waitMs)
    : m_lock(board->engineLock, std::chrono::milliseconds(waitMs)) {
    if (m_lock.owns_lock()) Enter(engine, progress, context);
}

void EngineSession::Enter(IFFlashFpga* engine, FlashProgressCallback progress, void* context) {
    if (engine && progress) {
        try {
            engine->SetProgressCallback(progress, context);
        } catch (const RUXExc&) {
            // The operation that follows meets the same failure and reports it.
        }
    }
}

}  // namespace ffm
