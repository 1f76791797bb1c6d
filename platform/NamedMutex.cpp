#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace rux {

// One lock file per name and process: flock belongs to the open file, so the
// threads of a process share it and this state says which thread holds it.
struct NamedMutex::State {
    std::string name;
    int fd = -1;
    std::thread::id owner;
    int count = 0;
};

namespace {

std::mutex g_lock;
std::map<std::string, std::weak_ptr<NamedMutex::State>> g_states;

std::string Folder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/korvella";
    return "/tmp/korvella-" + std::to_string(getuid());
}

// The folder may lie in /tmp, where anyone can make a name first: only a real
// folder of our own, closed to others, holds our claims.
bool PrivateFolder(const std::string& folder) {
    mkdir(folder.c_str(), 0700);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return (st.st_mode & 022) == 0 || chmod(folder.c_str(), st.st_mode & ~mode_t(022)) == 0;
}

}  // namespace

std::string NamedMutex::FileFor(const std::string& name) {
    // Names carry raw bytes (a USB address as a character): keep the harmless
    // ones and spell out the rest, so that every name is one plain file name.
    std::string file;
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
    return Folder() + "/" + file + ".lock";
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
    if (PrivateFolder(Folder())) state->fd = open(FileFor(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
