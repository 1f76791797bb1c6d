#include "TableJournal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "Crc.h"
#include "SafeWrite.h"

namespace rux {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'T', 'J', 'R', 'N', 'L', '2'};
// Files of the first form keep tables without sequence numbers; they are read as
// older than any numbered table.
constexpr char kMagicUnnumbered[8] = {'K', 'V', 'T', 'J', 'R', 'N', 'L', '1'};
// A table is at most one sector.
constexpr uint32_t kMaxTable = 0x20000;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Get32(const std::vector<uint8_t>& in, std::size_t& at, uint32_t& v) {
    if (at + 4 > in.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    return true;
}

uint32_t Crc(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
    return CCrc().Compute(bytes.data() + from, static_cast<int>(to - from));
}

// A kept table: its sequence number, size and bytes, sealed by a checksum of all three.
void PutTable(std::vector<uint8_t>& out, const std::vector<uint8_t>& table, uint64_t sequence) {
    const std::size_t from = out.size();
    Put32(out, static_cast<uint32_t>(sequence));
    Put32(out, static_cast<uint32_t>(sequence >> 32));
    Put32(out, static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    Put32(out, Crc(out, from, out.size()));
}

bool GetTable(const std::vector<uint8_t>& in, std::size_t& at, bool numbered, std::vector<uint8_t>& table,
              uint64_t& sequence) {
    const std::size_t from = at;
    uint32_t low = 0, high = 0, size = 0, crc = 0;
    if (numbered && (!Get32(in, at, low) || !Get32(in, at, high))) return false;
    if (!Get32(in, at, size) || size > kMaxTable || at + size > in.size()) return false;
    table.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    const std::size_t sealed = at;
    if (!Get32(in, at, crc)) return false;
    sequence = (uint64_t{high} << 32) | low;
    return numbered ? crc == Crc(in, from, sealed) : crc == CCrc().Compute(table.data(), static_cast<int>(size));
}

// A folder this journal made: a real folder of ours, closed to others. Someone
// who made the name first does not get our tables.
bool OwnFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

// The levels of the state folder that are ours (korvella/tables below the state
// home): each a real folder of ours, closed to others, never a link planted to
// send the tables elsewhere.
bool StateLevelsOwn(const std::filesystem::path& folder) {
    const std::string stateFolder = TableJournal::StateFolder();
    if (stateFolder.empty()) return true;
    const std::filesystem::path stateHome = std::filesystem::path(stateFolder).parent_path().parent_path();
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(stateHome);
    if (relative.empty() || *relative.begin() == "..") return true;  // not in the state folder
    std::filesystem::path level = stateHome;
    for (const auto& part : relative) {
        level /= part;
        if (!OwnFolder(level)) return false;
    }
    return true;
}

// The folder the file goes in: every level still missing is made private and
// checked; the folder itself must be ours (or root's, shared only with the sticky
// bit, as /tmp is), never a link.
bool PrepareFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (lstat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return false;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (mkdir(level->c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (!OwnFolder(*level)) return false;
    }
    if (!StateLevelsOwn(folder)) return false;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

uint64_t WallClockMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // Services and cron jobs run without HOME: the account's own home, not a shared folder.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

}  // namespace

std::string TableJournal::StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/korvella/tables";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state/korvella/tables";
}

std::string TableJournal::FileNameFor(const std::string& key) {
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    return name + ".tables";
}

std::string TableJournal::SharedPath(const std::string& carrier, int sectors) {
    const std::string folder = StateFolder();
    if (folder.empty()) return std::string();
    return folder + "/" + FileNameFor(carrier + "-" + std::to_string(sectors) + "sectors");
}

bool TableJournal::Record(const uint8_t* current, unsigned currentSize, const uint8_t* next, unsigned nextSize) {
    if (m_path.empty()) return false;
    const SavedTables before = Load();
    SavedTables tables = before;
    tables.next.assign(next, next + nextSize);
    tables.nextSequence = std::max(WallClockMicroseconds(), std::max(before.nextSequence, before.goodSequence) + 1);
    if (current != nullptr && currentSize != 0) {
        tables.good.assign(current, current + currentSize);
        // The table standing on the flash is the one written last, when it was.
        tables.goodSequence = tables.good == before.next ? before.nextSequence : tables.nextSequence - 1;
    }

    std::vector<uint8_t> bytes(std::begin(kMagic), std::end(kMagic));
    PutTable(bytes, tables.next, tables.nextSequence);
    PutTable(bytes, tables.good, tables.goodSequence);

    const std::filesystem::path path(m_path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!PrepareFolder(folder)) return false;
    // The helper's temporary is made with O_EXCL|O_NOFOLLOW, and the rename and
    // the folder reach the disk before the table sector is erased.
    return WriteFileSafely(m_path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           nullptr);
}

SavedTables TableJournal::Load() const {
    SavedTables tables;
    if (m_path.empty()) return tables;
    const int fd = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tables;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > 2 * (kMaxTable + 16) + sizeof kMagic) break;  // not one of ours
    }
    close(fd);
    if (bytes.size() < sizeof kMagic) return tables;
    const bool numbered = std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
    if (!numbered && std::memcmp(bytes.data(), kMagicUnnumbered, sizeof kMagicUnnumbered) != 0) return tables;
    std::size_t at = sizeof kMagic;
    SavedTables read;
    if (!GetTable(bytes, at, numbered, read.next, read.nextSequence) ||
        !GetTable(bytes, at, numbered, read.good, read.goodSequence) || at != bytes.size())
        return tables;
    return read;
}

std::vector<SavedTable> TableJournal::NewestFirst(const std::vector<const TableJournal*>& journals) {
    std::vector<SavedTable> all;
    for (const TableJournal* journal : journals) {
        if (journal == nullptr) continue;
        SavedTables saved = journal->Load();
        if (!saved.next.empty()) all.push_back({std::move(saved.next), saved.nextSequence, journal->Path()});
        if (!saved.good.empty()) all.push_back({std::move(saved.good), saved.goodSequence, journal->Path()});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const SavedTable& a, const SavedTable& b) { return a.sequence > b.sequence; });
    return all;
}

void TableJournal::Hook(const unsigned char* current, unsigned currentSize, const unsigned char* next,
                        unsigned nextSize, void* context) {
    if (context == nullptr) return;
    // Without a journal the write still goes on: refusing it would leave the user
    // unable to change the flash at all where the state folder cannot be written.
    static_cast<TableJournal*>(context)->Record(current, currentSize, next, nextSize);
}

}  // namespace rux
