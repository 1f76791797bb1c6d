// A mutex that several processes find by name, as the USB driver uses to claim
// a carrier. Each name is a lock file in the user's claim folder (ClaimFolder.h);
// the system drops the claim when its holder releases it, closes its last
// handle, or dies.
//
// As with the Windows object, a thread that holds the mutex may take it again
// (each take needs its release), and other threads of the same process are
// refused just like other processes.
#pragma once

#include <memory>
#include <string>

namespace rux {

class NamedMutex {
public:
    // Creates or opens the mutex, not owned. Any bytes may appear in the name.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the lock file could not be made; Error() then says why.
    bool IsValid() const;
    std::string Error() const;
    // Takes the mutex without waiting: true when taken or already held by this thread.
    bool TryLock();
    // Waits up to timeoutMs for the mutex.
    bool Lock(unsigned timeoutMs);
    // Gives one take back; the mutex is free after the last.
    void Unlock();

    // The lock file that stands for a name; a name too long for one file name
    // is cut and given a checksum of the whole.
    static std::string FileFor(const std::string& name);

    struct State;

private:
    std::shared_ptr<State> m_state;
    int m_takes = 0;  // takes made through this handle, given back when it closes
};

}  // namespace rux
