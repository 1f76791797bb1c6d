/*
 * Keeps a simulated flash's bytes either in a shared read-write mapping of an image file or in a
 * heap buffer filled with 0xFF. OpenFile creates a missing image through CreateErased, then maps
 * it only after checking that it is a regular file of exactly the requested size. Each failure
 * closes any descriptor already opened and throws through Fail. The destructor and Flush touch the
 * disk only when a descriptor is held (m_fd >= 0), so in-memory storage skips them.
 */
#include "NorStorage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "SafeWrite.h"

namespace rux::sim {

namespace {

// Builds "flash image <path>: <what>" and adds the system's text for err when err is nonzero, then
// always throws std::runtime_error.
[[noreturn]] void Fail(const std::filesystem::path& image, const std::string& what, int err = 0) {
    std::string text = "flash image " + image.string() + ": " + what;
    if (err != 0) {
        text += ": ";
        text += std::strerror(err);
    }
    throw std::runtime_error(text);
}

}  // namespace

bool NorStorage::CreateErased(const std::filesystem::path& image, size_t size, bool replace) {
    // Filled under a fresh name and put in place only when complete, so a crash
    // never leaves a half-erased image that a later open would accept because
    // its size happens to be right.
    rux::SafeWriter out(image.string(), rux::SafeWriter::Options{replace});
    if (!out.Open()) Fail(image, "cannot create", out.ErrorNumber());
    // One reusable chunk of at most 1 MiB: a 2^24-byte image is written as 16 full chunks, while a
    // 2^17-byte image takes a single chunk of its own size, and the last write is cut to size -
    // done.
    const std::vector<uint8_t> erased(std::min<size_t>(size, 1 << 20), 0xFF);
    for (size_t done = 0; done < size; done += erased.size())
        if (!out.Write(erased.data(), std::min(erased.size(), size - done)))
            Fail(image, "cannot create", out.ErrorNumber());
    if (out.Commit()) return true;
    // Without replace, someone who made the image meanwhile wins.
    if (!replace && out.ErrorNumber() == EEXIST) return false;
    Fail(image, "cannot create", out.ErrorNumber());
}

std::unique_ptr<NorStorage> NorStorage::OpenFile(const std::filesystem::path& image, size_t size) {
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) {
        if (errno != ENOENT) Fail(image, "cannot open", errno);
        CreateErased(image, size, false);  // or theirs, made meanwhile, is opened below
    }
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail(image, "cannot open", errno);
    // Sizes come from the open descriptor rather than the earlier stat, because that stat may have
    // found no file, and the file opened can be one another process created meanwhile.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        Fail(image, "cannot open", err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(image, "not a regular file");
    }
    // An image of a different size is refused rather than grown or cut: a 2^23-byte file opened
    // for a 2^24-byte device fails here.
    if (static_cast<uint64_t>(st.st_size) != size) {
        ::close(fd);
        Fail(image, "has " + std::to_string(st.st_size) + " bytes, the device has " +
                        std::to_string(size));
    }
    // MAP_SHARED makes stores into m_data land in the file. The descriptor stays open for msync in
    // Flush and the destructor.
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        ::close(fd);
        Fail(image, "cannot map", err);
    }
    std::unique_ptr<NorStorage> storage(new NorStorage);
    storage->m_fd = fd;
    storage->m_data = static_cast<uint8_t*>(map);
    storage->m_size = size;
    return storage;
}

std::unique_ptr<NorStorage> NorStorage::InMemory(size_t size) {
    std::unique_ptr<NorStorage> storage(new NorStorage);
    storage->m_memory = std::make_unique<uint8_t[]>(size);
    std::memset(storage->m_memory.get(), 0xFF, size);
    storage->m_data = storage->m_memory.get();
    storage->m_size = size;
    return storage;
}

// msync runs before munmap so that the changes made through the mapping reach the file before it
// is unmapped and closed.
NorStorage::~NorStorage() {
    if (m_fd >= 0) {
        ::msync(m_data, m_size, MS_SYNC);
        ::munmap(m_data, m_size);
        ::close(m_fd);
    }
}

void NorStorage::Flush() {
    if (m_fd >= 0) ::msync(m_data, m_size, MS_SYNC);
}

}  // namespace rux::sim
