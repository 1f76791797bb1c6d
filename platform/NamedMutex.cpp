#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "ClaimFolder.h"
#include "PrivateFolder.h"

namespace rux {

// One lock file per name and process: flock belongs to the open file, so the
// threads of a process share it and this state says which thread holds it.
struct NamedMutex::State {
    std::string name;
    int fd = -1;
    std::thread::id owner;
    int count = 0;
    std::string error;  // why fd is -1
};

namespace {

std::mutex g_lock;
std::map<std::string, std::weak_ptr<NamedMutex::State>> g_states;

}  // namespace

std::string NamedMutex::FileFor(const std::string& name) {
    // Names carry raw bytes (a USB address as a character): keep the harmless
    // ones and spell out the rest, so that every name is one plain file name.
    std::string file;
    file.reserve(name.size());
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.') {
            file += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    // A file name holds at most 255 bytes: a longer name keeps its beginning and
    // a checksum of the whole, so that it can still be taken and stays its own.
    constexpr size_t kMaxStem = 255 - 5 - 17;  // ".lock", "~" and 16 hex digits
    if (file.size() > kMaxStem) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a over the name as given
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        char tail[18];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        file.resize(kMaxStem);
        // Never end inside a spelled-out byte.
        if (const size_t pct = file.rfind('%'); pct != std::string::npos && pct + 3 > file.size()) file.resize(pct);
        file += tail;
    }
    return ClaimFolder() + "/" + file + ".lock";
}

std::string NamedMutex::Error() const {
    if (IsValid()) return std::string();
    return m_state && !m_state->error.empty() ? m_state->error : "the named mutex could not be made";
}

NamedMutex::NamedMutex(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (auto existing = g_states[name].lock()) {
        m_state = existing;
        return;
    }
    auto state = std::make_shared<State>();
    state->name = name;
    // A lock file planted as a link would have us open someone else's file.
    state->error = MakePrivateFolder(ClaimFolder());
    if (state->error.empty()) {
        const std::string file = FileFor(name);
        state->fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (state->fd < 0) state->error = file + ": " + std::strerror(errno);
    }
    if (state->fd >= 0) g_states[name] = state;
    m_state = state;
}

NamedMutex::~NamedMutex() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!m_state || m_state->fd < 0) return;
    // Closing a handle gives back what was taken through it, whichever thread closes it.
    m_state->count -= m_takes;
    if (m_takes > 0 && m_state->count <= 0) {
        m_state->count = 0;
        m_state->owner = std::thread::id();
        flock(m_state->fd, LOCK_UN);
    }
    if (m_state.use_count() == 1) {
        close(m_state->fd);
        g_states.erase(m_state->name);
    }
}

bool NamedMutex::IsValid() const { return m_state && m_state->fd >= 0; }

bool NamedMutex::TryLock() {
    if (!IsValid()) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    const std::thread::id me = std::this_thread::get_id();
    if (m_state->count > 0) {
        if (m_state->owner != me) return false;
    } else if (flock(m_state->fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    m_state->owner = me;
    ++m_state->count;
    ++m_takes;
    return true;
}

bool NamedMutex::Lock(unsigned timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (TryLock()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void NamedMutex::Unlock() {
    if (!IsValid() || m_takes == 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (m_state->count == 0 || m_state->owner != std::this_thread::get_id()) return;
    --m_takes;
    if (--m_state->count == 0) {
        m_state->owner = std::thread::id();
        flock(m_state->fd, LOCK_UN);
    }
}

}  // namespace rux
