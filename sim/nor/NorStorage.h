// Where a simulated flash keeps its bytes: a shared mapping of an image file, so
// that a module keeps its flash between runs, or plain memory for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace rux::sim {

class NorStorage {
public:
    // The image is created erased (0xFF) when absent; an existing one must have
    // exactly `size` bytes. Failures throw std::runtime_error with the path in the text.
    static std::unique_ptr<NorStorage> OpenFile(const std::filesystem::path& image, size_t size);
    static std::unique_ptr<NorStorage> InMemory(size_t size);
    // Writes an erased image of `size` bytes whole; an existing file is replaced
    // only when `replace` is set. False: without replace, a file was there (it stays).
    static bool CreateErased(const std::filesystem::path& image, size_t size, bool replace);
    ~NorStorage();
    NorStorage(const NorStorage&) = delete;
    NorStorage& operator=(const NorStorage&) = delete;

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    void Flush();

private:
    NorStorage() = default;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    int m_fd = -1;                  // -1: contents live in m_memory
    std::unique_ptr<uint8_t[]> m_memory;
};

}  // namespace rux::sim
