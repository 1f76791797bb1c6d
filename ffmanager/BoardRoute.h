// The engine reaches a flash only through three context-free transfer functions,
// and it keeps them, its transfer events and its progress sink process-wide. So
// the manager keeps one process-wide current board, and every use of an engine
// happens inside an EngineSession: one process-wide lock, the session's board made
// current, the session's progress sink made current. Engine work of two carriers
// therefore never interleaves and each engine only ever reaches its own carrier.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "IFFlashFpga.h"

namespace ffm {

struct BoardRef {
    int bus = -1;           // 0 PCI (IFRuxBoard), 1 USB (IFHwUsb)
    void* board = nullptr;
};

int WriteRoute(AddressValue* pairs, int byteCount);
int ReadRoute(unsigned address, unsigned char* buffer, int count);
int TimeoutRoute();

// Recursive, with a bounded wait for callers that must not wait for ever. Built
// on a condition variable rather than a recursive timed mutex: that one's timed
// wait goes through pthread_mutex_clocklock, which the thread checker does not
// see, so it would lose every ordering the engines' lock gives.
class EngineLock {
public:
    void lock();
    bool try_lock_for(std::chrono::milliseconds wait);
    void unlock();

private:
    bool FreeForCaller() const { return m_depth == 0 || m_owner == std::this_thread::get_id(); }

    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    int m_depth = 0;
};

class EngineSession {
public:
    // progress may be null when the engine has not been given a sink yet.
    EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress, void* context);
    // Gives up after waitMs when another carrier's operation keeps the engines;
    // then Acquired() is false and nothing was changed.
    EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress, void* context,
                  int waitMs);
    bool Acquired() const { return m_lock.owns_lock(); }
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

private:
    void Enter(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress, void* context);

    std::unique_lock<EngineLock> m_lock;
    const BoardRef* m_previous;
};

}  // namespace ffm
