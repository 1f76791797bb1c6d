#include "BoardRoute.h"

#include <atomic>
#include <cstring>

#include "IFHwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

namespace ffm {
namespace {

EngineLock g_engineLock;
// Read by the engine's watchdog thread too, which never takes the lock: a hung
// transfer holds it.
std::atomic<const BoardRef*> g_current{nullptr};

void PutWord(unsigned char* bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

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
    : m_lock(g_engineLock), m_previous(g_current.load()) {
    Enter(board, engine, progress, context);
}

EngineSession::EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress,
                             void* context, int waitMs)
    : m_lock(g_engineLock, std::chrono::milliseconds(waitMs)), m_previous(g_current.load()) {
    if (m_lock.owns_lock()) Enter(board, engine, progress, context);
}

void EngineSession::Enter(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress,
                          void* context) {
    m_previous = g_current.load();
    g_current.store(board);
    if (engine && progress) {
        try {
            engine->SetProgressCallback(progress, context);
        } catch (const RUXExc&) {
            // The operation that follows meets the same failure and reports it.
        }
    }
}

EngineSession::~EngineSession() {
    if (m_lock.owns_lock()) g_current.store(m_previous);
}

int WriteRoute(AddressValue* pairs, int byteCount) {
    const BoardRef* cur = g_current.load();
    if (!cur || !cur->board) return 1;
    try {
        if (cur->bus == 0) {
            auto* board = static_cast<IFRuxBoard*>(cur->board);
            return board->WritePort(pairs, byteCount) == byteCount ? 0 : 1;
        }
        if (cur->bus == 1) {
            auto* board = static_cast<IFHwUsb*>(cur->board);
            if (board->IsOpen() && board->Write(reinterpret_cast<unsigned char*>(pairs), byteCount) != 0) return 0;
            return 1;
        }
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int ReadRoute(unsigned address, unsigned char* buffer, int count) {
    const BoardRef* cur = g_current.load();
    if (!cur || !cur->board) return 1;
    try {
        for (int i = 0; i < count; ++i) {
            unsigned char request[4];
            unsigned char answer[4] = {};
            PutWord(request, (address + static_cast<unsigned>(i)) | kRuxPortRead);
            if (cur->bus == 0) {
                auto* board = static_cast<IFRuxBoard*>(cur->board);
                // A short transfer leaves a stale word: taking it for the flash byte
                // would hand the engine wrong data as if it were read.
                if (board->WritePort(request, 4) != 4) return 1;
                if (board->ReadPort(answer, 4) != 4) return 1;
            } else if (cur->bus == 1) {
                auto* board = static_cast<IFHwUsb*>(cur->board);
                if (!board->IsOpen()) return 1;
                if (board->Write(request, 4) == 0) return 1;
                if (board->Read(answer, 4) == 0) return 1;
            } else {
                return 1;
            }
            buffer[i] = answer[0];
        }
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int TimeoutRoute() {
    const BoardRef* cur = g_current.load();
    if (!cur) return 0;
    try {
        if (cur->bus == 0) return cur->board ? static_cast<IFRuxBoard*>(cur->board)->CancelTransfer() : 0;
        if (cur->bus == 1) {
            auto* board = static_cast<IFHwUsb*>(cur->board);
            if (!board) return 0;
            return board->IsOpen() ? board->Abort() : 0;
        }
        return cur->bus - 1;
    } catch (const RUXExc&) {
        return 0;
    }
}

}  // namespace ffm
