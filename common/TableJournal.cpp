#include "TableJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Crc.h"

namespace rux {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'T', 'J', 'R', 'N', 'L', '1'};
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

void PutTable(std::vector<uint8_t>& out, const std::vector<uint8_t>& table) {
    Put32(out, static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    Put32(out, CCrc().Compute(table.data(), static_cast<int>(table.size())));
}

bool GetTable(const std::vector<uint8_t>& in, std::size_t& at, std::vector<uint8_t>& table) {
    uint32_t size = 0, crc = 0;
    if (!Get32(in, at, size) || size > kMaxTable || at + size > in.size()) return false;
    table.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return Get32(in, at, crc) && crc == CCrc().Compute(table.data(), static_cast<int>(table.size()));
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Our own folder, made private; one that someone else owns is not written to.
bool PrepareFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == geteuid() || st.st_uid == 0;
}

}  // namespace

std::string TableJournal::StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/korvella/tables";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.local/state/korvella/tables";
}

std::string TableJournal::FileNameFor(const std::string& key) {
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    return name + ".tables";
}

bool TableJournal::Record(const uint8_t* current, unsigned currentSize, const uint8_t* next, unsigned nextSize) {
    SavedTables tables = Load();
    tables.next.assign(next, next + nextSize);
    if (current != nullptr && currentSize != 0) tables.good.assign(current, current + currentSize);

    std::vector<uint8_t> bytes(std::begin(kMagic), std::end(kMagic));
    PutTable(bytes, tables.next);
    PutTable(bytes, tables.good);

    const std::filesystem::path path(m_path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!PrepareFolder(folder)) return false;
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp opens with O_EXCL: a name planted in the folder is never followed.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temp.c_str(), m_path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The rename must reach the disk before the table sector is erased.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

SavedTables TableJournal::Load() const {
    SavedTables tables;
    const int fd = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tables;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > 2 * (kMaxTable + 8) + sizeof kMagic) break;  // not one of ours
    }
    close(fd);
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return tables;
    std::size_t at = sizeof kMagic;
    SavedTables read;
    if (!GetTable(bytes, at, read.next) || !GetTable(bytes, at, read.good)) return tables;
    return read;
}

void TableJournal::Hook(const unsigned char* current, unsigned currentSize, const unsigned char* next,
                        unsigned nextSize, void* context) {
    if (context == nullptr) return;
    // Without a journal the write still goes on: refusing it would leave the user
    // unable to change the flash at all where the state folder cannot be written.
    static_cast<TableJournal*>(context)->Record(current, currentSize, next, nextSize);
}

}  // namespace rux
