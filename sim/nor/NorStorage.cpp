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

namespace rux::sim {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& image, const std::string& what, int err = 0) {
    std::string text = "flash image " + image.string() + ": " + what;
    if (err != 0) {
        text += ": ";
        text += std::strerror(err);
    }
    throw std::runtime_error(text);
}

// A new image is filled in a temporary file and linked into place only when it is
// complete, so a crash never leaves a half-erased image that a later open would
// accept because its size happens to be right.
void CreateErased(const std::filesystem::path& image, size_t size) {
    std::filesystem::path temp = image;
    temp += ".new-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(image, "cannot create", errno);
    std::vector<uint8_t> erased(1 << 20, 0xFF);
    size_t done = 0;
    int err = 0;
    while (done < size && err == 0) {
        size_t chunk = std::min(erased.size(), size - done);
        ssize_t n = ::pwrite(fd, erased.data(), chunk, static_cast<off_t>(done));
        if (n < 0) {
            if (errno != EINTR) err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    // link() fails when someone created the image meanwhile; theirs wins and is opened below.
    if (err == 0 && ::link(temp.c_str(), image.c_str()) != 0 && errno != EEXIST) err = errno;
    ::unlink(temp.c_str());
    if (err != 0) Fail(image, "cannot create", err);
}

}  // namespace

std::unique_ptr<NorStorage> NorStorage::OpenFile(const std::filesystem::path& image, size_t size) {
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) {
        if (errno != ENOENT) Fail(image, "cannot open", errno);
        CreateErased(image, size);
    }
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail(image, "cannot open", errno);
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        Fail(image, "cannot open", err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(image, "not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) != size) {
        ::close(fd);
        Fail(image, "has " + std::to_string(st.st_size) + " bytes, the device has " +
                        std::to_string(size));
    }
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
