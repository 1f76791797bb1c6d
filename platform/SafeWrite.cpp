#include "SafeWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace rux {

namespace {

std::atomic<SafeWriter::NameChooser> g_chooser{nullptr};

// A name nobody can guess ahead of us; O_EXCL makes a guessed one harmless,
// this makes it rare.
std::string FreshName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    unsigned long long bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        bits = bits * 0x9E3779B97F4A7C15ull + counter.fetch_add(1);
    }
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%016llx", long(getpid()), bits);
    return SafeWriter::TemporaryPrefix(target) + suffix;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SafeWriter::SetNameChooser(NameChooser chooser) { g_chooser.store(chooser); }

SafeWriter::SafeWriter(std::string target, Options options) : m_target(std::move(target)), m_options(options) {}

SafeWriter::~SafeWriter() { Discard(); }

bool SafeWriter::Fail(int err) {
    m_errno = err;
    m_error = m_target + ": " + std::strerror(err);
    Discard();
    return false;
}

void SafeWriter::Discard() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // Only a file we made ourselves: the name may be somebody else's after a refused attempt.
    if (!m_temporary.empty() && !m_committed) unlink(m_temporary.c_str());
    m_temporary.clear();
}

bool SafeWriter::Open() {
    Discard();
    m_synced = m_committed = false;
    constexpr unsigned kAttempts = 100;
    const NameChooser chooser = g_chooser.load();
    std::string name;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        name = chooser ? chooser(m_target, attempt) : FreshName(m_target);
        // 0666: the kernel takes away what the umask (or a default ACL) says.
        m_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) break;
        if (errno != EEXIST) return Fail(errno);
    }
    if (m_fd < 0) return Fail(EEXIST);
    m_temporary = name;
    struct stat st;
    // A replaced file keeps who may read it; never a set-id bit, never a link's mode.
    if (m_options.replace && lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        fchmod(m_fd, st.st_mode & 0777) != 0)
        return Fail(errno);
    return true;
}

bool SafeWriter::Write(const void* data, size_t size) {
    if (m_fd < 0) return Fail(EBADF);
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SafeWriter::Sync() {
    if (m_synced) return true;
    if (m_fd < 0) return Fail(EBADF);
    if (fsync(m_fd) != 0) return Fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return Fail(errno);
    m_synced = true;
    return true;
}

bool SafeWriter::Commit() {
    if (!Sync()) return false;
    if (m_options.replace) {
        if (rename(m_temporary.c_str(), m_target.c_str()) != 0) return Fail(errno);
    } else {
        // link() never replaces: a file that appeared meanwhile stays.
        if (link(m_temporary.c_str(), m_target.c_str()) != 0) return Fail(errno);
        unlink(m_temporary.c_str());
    }
    m_committed = true;
    m_temporary.clear();
    // The rename itself must reach the disk, or a power cut could bring back the old file.
    const int folder = open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

bool WriteFileSafely(const std::string& path, std::string_view bytes, std::string* error,
                     SafeWriter::Options options) {
    SafeWriter writer(path, options);
    if (writer.Open() && writer.Write(bytes) && writer.Commit()) return true;
    if (error) *error = writer.Error();
    return false;
}

void RemoveStaleTemporaries(const std::string& target) {
    const std::string folderPath = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string prefix = SafeWriter::TemporaryPrefix(slash == std::string::npos ? target : target.substr(slash + 1));
    DIR* folder = opendir(folderPath.c_str());
    if (!folder) return;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.size() != prefix.size() && name[prefix.size()] != '.') continue;
        struct stat st;
        // Never a link, never a file of somebody else.
        if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        unlinkat(dirfd(folder), name.c_str(), 0);
    }
    closedir(folder);
}

}  // namespace rux
