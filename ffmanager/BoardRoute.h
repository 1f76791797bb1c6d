// How a carrier's engine reaches that carrier: the engine is opened with the
// carrier's word port and the carrier's BoardRef as its context, so each engine
// only ever reaches its own carrier and engines of different carriers work at
// the same time. Each carrier has its own engine lock: every use of its engine
// happens inside an EngineSession on that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "IFFlashFpga.h"

namespace ffm {

// Recursive, with a bounded wait for callers that must not wait for ever. Built
// on a condition variable rather than a recursive timed mutex: that one's timed
// wait goes through pthread_mutex_clocklock, which the thread checker does not
// see, so it would lose every ordering the engine's lock gives.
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

struct BoardRef {
    int bus = -1;           // 0 PCI (IFRuxBoard), 1 USB (IFHwUsb)
    void* board = nullptr;
    mutable EngineLock engineLock;  // this carrier's engine work
    // Set when the manager closes: every further transfer fails at once, so an
    // operation waiting on the device ends within one poll.
    std::atomic<bool> closing{false};
};

// The carrier word port of a BoardRef (the context): PCI through the board's
// flash port operations, USB through its bulk pipes.
extern const FlashPortFunctions kBoardPort;

class EngineSession {
public:
    // progress may be null when the engine has not been given a sink yet.
    EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress, void* context);
    // Gives up after waitMs when an operation keeps this carrier's engine; then
    // Acquired() is false and nothing was changed.
    EngineSession(const BoardRef* board, IFFlashFpga* engine, FlashProgressCallback progress, void* context,
                  int waitMs);
    bool Acquired() const { return m_lock.owns_lock(); }
    ~EngineSession() = default;
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

private:
    void Enter(IFFlashFpga* engine, FlashProgressCallback progress, void* context);

    std::unique_lock<EngineLock> m_lock;
};

}  // namespace ffm
