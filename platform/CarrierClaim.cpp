/*
 * Implements per-carrier claims as exclusive flock locks on files in a private folder, with a note
 * in each file naming the holder. TryTake makes the folder and opens the file once per handle,
 * keeping the descriptor between attempts. It then tries a non-blocking lock and, on success,
 * writes "pid\nprogram\n". Release clears the note, unlocks and closes. Holder opens the file
 * separately and reads the note back, naming the holder only while that pid is still running.
 */
#include "CarrierClaim.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "NamedMutex.h"
#include "PrivateFolder.h"

namespace rux {
namespace {

// Always 16 lower-case hex digits, zero-padded, so the bench suffix has a fixed length.
std::string Hex64(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Each byte is xored in and then multiplied, so one bench path gives the same suffix in every
// process.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Signal 0 only tests whether the process exists; EPERM means it exists under another user, so it
// counts as alive.
bool Alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::string CarrierClaim::PciIdentity(int type, int boardNumber) {
    std::string identity = "pci-type" + std::to_string(type) + "-board" + std::to_string(boardNumber);
    // An unset or empty RUX_BENCH leaves the plain identity, e.g. "pci-type3-board1".
    if (const char* bench = std::getenv("RUX_BENCH"); bench != nullptr && bench[0] != '\0') {
        std::error_code ec;
        // The canonical path makes two spellings of one bench file give one identity; if that
        // fails, the absolute path is used.
        std::filesystem::path file = std::filesystem::weakly_canonical(bench, ec);
        if (ec) file = std::filesystem::absolute(bench, ec);
        identity += "-bench" + Hex64(Fnv1a(file.string()));
    }
    return identity;
}

std::string CarrierClaim::FileFor(const std::string& identity) { return NamedMutex::FileFor("RUXCarrier_" + identity); }

CarrierClaim::CarrierClaim(std::string identity) : m_identity(std::move(identity)) {}

CarrierClaim::~CarrierClaim() { Release(); }

bool CarrierClaim::TryTake() {
    if (m_held) return true;
    const std::string file = FileFor(m_identity);
    // The descriptor is kept after a refused lock, so a later call retries flock without reopening
    // the file.
    if (m_fd < 0) {
        m_error = MakePrivateFolder(std::filesystem::path(file).parent_path().string());
        if (!m_error.empty()) return false;
        // A lock file planted as a link would have us write into someone else's file.
        m_fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_error = file + ": " + std::strerror(errno);
            return false;
        }
    }
    // A refusal leaves m_error as it was, which TakeUnlessHeld uses to tell "held elsewhere" from
    // "cannot claim".
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) return false;
    m_held = true;
    // Who holds it, for the program that is refused next.
    const std::string note = std::to_string(getpid()) + "\n" + program_invocation_short_name + "\n";
    // Emptying the file first means a shorter note leaves no tail of a longer, older one; a failed
    // write is ignored because the lock alone is the claim.
    if (ftruncate(m_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(m_fd, note.data(), note.size(), 0);
    }
    return true;
}

bool CarrierClaim::TakeUnlessHeld(std::string* holder) {
    // A folder or file error lets the caller go ahead unclaimed; only a lock held elsewhere gives
    // false.
    if (TryTake() || !m_error.empty()) return true;
    if (holder != nullptr) *holder = Holder();
    return false;
}

void CarrierClaim::Release() {
    // A handle that never opened the file has nothing to release, so a second call from the
    // destructor does nothing.
    if (m_fd < 0) return;
    if (m_held) {
        // The note goes before the lock, so that it never names a program that let go.
        [[maybe_unused]] const int cut = ftruncate(m_fd, 0);
        flock(m_fd, LOCK_UN);
    }
    // Closing the descriptor also drops the lock.
    close(m_fd);
    m_fd = -1;
    m_held = false;
}

std::string CarrierClaim::Holder() const {
    // A separate read-only descriptor is used, so reading the note does not touch this handle's
    // lock.
    const int fd = open(FileFor(m_identity).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "another program";
    // The buffer starts zeroed and one byte is held back, so the text is always terminated.
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0) return "another program";
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // A note not shaped "pid\n", or one naming a process that is no longer running, gives the
    // general answer, so a note left behind by a holder that died is not reported.
    if (end == text || *end != '\n' || !Alive(pid)) return "another program";
    std::string program(end + 1);
    if (const std::size_t nl = program.find('\n'); nl != std::string::npos) program.resize(nl);
    // Control characters become '?', so the recorded name cannot add lines to the message.
    for (char& c : program)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    if (program.empty()) program = "a program";
    return program + " (pid " + std::to_string(pid) + ")";
}

}  // namespace rux
