/*
 * Keeps the apply log, one JSON record per line, which is only ever appended to. DefaultPath uses
 * $XDG_STATE_HOME when it is absolute and ~/.local/state otherwise. The constructor creates the
 * folder and opens the file once, refusing anything but a regular file of the effective user.
 * Append then writes each line and calls fsync.
 */
#include "ApplyLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ruxflash {

namespace {

std::string Why(const std::string& path) { return path + ": " + std::strerror(errno); }

// The suite's state folder is ours alone: made private where it is missing.
void MakeStateFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    if (!folder.parent_path().empty()) fs::create_directories(folder.parent_path(), ec);
    // Missing parents are made first, with their errors ignored. Only the last folder gets 0700,
    // and EEXIST from a concurrent creation is accepted.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("log folder " + Why(folder));
}

}  // namespace

std::string ApplyLog::DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, and HOME is used instead.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/korvella/apply.jsonl";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') throw std::runtime_error("no state folder: set XDG_STATE_HOME or use --log FILE");
    return std::string(home) + "/.local/state/korvella/apply.jsonl";
}

ApplyLog::ApplyLog(const std::string& path) : m_path(path) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) MakeStateFolder(folder);
    // A link planted in the log's place is not followed.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) throw std::runtime_error("log " + Why(path));
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(m_fd);
        m_fd = -1;
        throw std::runtime_error("log " + path + ": not a regular file of this user");
    }
}

ApplyLog::~ApplyLog() {
    if (m_fd >= 0) ::close(m_fd);
}

void ApplyLog::Append(const std::string& text) {
    const std::string line = text + "\n";
    // One write with O_APPEND: lines of two applies never interleave.
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) throw std::runtime_error("log " + Why(m_path));
    ::fsync(m_fd);
}

}  // namespace ruxflash
