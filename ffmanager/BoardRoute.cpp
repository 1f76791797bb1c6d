/*
 * Gives the flash engine a word port over either carrier bus, chosen by the BoardRef context's bus
 * field (0 PCI, 1 USB). It also serialises engine use per board. Send and Receive refuse an absent
 * or closing board, and a failed PCI transfer drops the board's pending answers. EngineLock
 * records its owner thread and nesting depth and can be waited on with a timeout. EngineSession
 * holds that lock for one engine operation and installs the progress callback on entry.
 */
#include "BoardRoute.h"

#include <bit>
#include <cstring>

#include "BoardWordPort.h"
#include "IFHwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

namespace ffm {
namespace {

int PciSend(IFRuxBoard* board, const uint32_t* words, int count) {
    const int bytes = count * 4;
    int rc = 1;
    if constexpr (std::endian::native == std::endian::little) {
        // The words already are their wire form.
        try {
            // A thrown RUXExc leaves rc at 1, the same as a short write.
            rc = board->WritePort(words, bytes) == bytes ? 0 : 1;
        } catch (const RUXExc&) {
        }
    } else {
        // On a big-endian host the words are converted through SendWords, with the board's
        // WritePort as the writer.
        rc = rux::port::SendWords([board](const void* wire, int n) { return board->WritePort(wire, n); }, words,
                                  count);
    }
    // After any failure, answers still pending on the board are dropped before 1 is returned.
    if (rc != 0) rux::port::DropPendingAnswers(board);
    return rc;
}

int PciReceive(IFRuxBoard* board, uint32_t* answers, int count) {
    const int rc =
        rux::port::ReceiveWords([board](void* wire, int n) { return board->ReadPort(wire, n); }, answers, count);
    if (rc != 0) rux::port::DropPendingAnswers(board);
    return rc;
}

int Send(void* context, const uint32_t* words, int count) {
    const auto* ref = static_cast<const BoardRef*>(context);
    // These checks come before any bus access: a ref marked closing is refused with 1, and a count
    // of 0 succeeds without touching the board.
    if (!ref || !ref->board || ref->closing.load() || count < 0 || (!words && count > 0)) return 1;
    if (count == 0) return 0;
    if (ref->bus == 0) return PciSend(static_cast<IFRuxBoard*>(ref->board), words, count);
    if (ref->bus == 1) return rux::port::SendWords(static_cast<IFHwUsb*>(ref->board), words, count);
    // A bus other than 0 or 1 is refused.
    return 1;
}

int Receive(void* context, uint32_t* answers, int count) {
    const auto* ref = static_cast<const BoardRef*>(context);
    if (!ref || !ref->board || ref->closing.load() || count < 0 || (!answers && count > 0)) return 1;
    if (count == 0) return 0;
    if (ref->bus == 0) return PciReceive(static_cast<IFRuxBoard*>(ref->board), answers, count);
    if (ref->bus == 1) return rux::port::ReceiveWords(static_cast<IFHwUsb*>(ref->board), answers, count);
    return 1;
}

// Runs on the engine's watchdog thread, which never takes the engine's lock: a
// hung transfer holds it.
int Cancel(void* context) {
    const auto* ref = static_cast<const BoardRef*>(context);
    // Without a board there is nothing to cancel, so the result is 0.
    if (!ref || !ref->board) return 0;
    try {
        if (ref->bus == 0) return static_cast<IFRuxBoard*>(ref->board)->CancelTransfer();
        if (ref->bus == 1) return rux::port::Cancel(static_cast<IFHwUsb*>(ref->board));
        return ref->bus - 1;
    } catch (const RUXExc&) {
        return 0;
    }
}

// A PCI carrier's port is a register window: a status read costs next to
// nothing, and writes are posted. On USB each read is a bus round trip.
unsigned Traits(void* context) {
    const auto* ref = static_cast<const BoardRef*>(context);
    // USB boards and a null ref get no traits, so the engine treats each status read as costly.
    return ref && ref->bus == 0 ? FLASH_PORT_CHEAP_STATUS | FLASH_PORT_POSTED_WRITES : 0u;
}

}  // namespace

const FlashPortFunctions kBoardPort{&Send, &Receive, &Cancel, &Traits};

void EngineLock::lock() {
    std::unique_lock<std::mutex> guard(m_mutex);
    // The wait runs under m_mutex and ends only when FreeForCaller allows this thread.
    m_released.wait(guard, [this] { return FreeForCaller(); });
    m_owner = std::this_thread::get_id();
    // Each lock adds one to the depth and each unlock removes one. The owner is cleared and
    // waiters are woken only at 0, so nested locks need as many unlocks.
    ++m_depth;
}

bool EngineLock::try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(m_mutex);
    // On timeout it returns false with owner and depth unchanged.
    if (!m_released.wait_for(guard, wait, [this] { return FreeForCaller(); })) return false;
    m_owner = std::this_thread::get_id();
    ++m_depth;
    return true;
}

void EngineLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // An unlock at depth 0 changes nothing.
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
    // When the wait times out, the session owns no lock and installs no callback.
    if (m_lock.owns_lock()) Enter(engine, progress, context);
}

void EngineSession::Enter(IFFlashFpga* engine, FlashProgressCallback progress, void* context) {
    // With no engine or no callback, the engine's current callback is left as it is.
    if (engine && progress) {
        try {
            engine->SetProgressCallback(progress, context);
        } catch (const RUXExc&) {
            // The operation that follows meets the same failure and reports it.
        }
    }
}

}  // namespace ffm
