/*
 * Reads the loader's input file through stdio. A null path or a failed open leaves m_file null,
 * and every read and GetSize then returns 0.
 */
#include "BinLoad.h"

#include <climits>

CBinLoadFile::CBinLoadFile(const char* path) : m_file(path ? std::fopen(path, "rb") : nullptr) {}

CBinLoadFile::~CBinLoadFile() {
    if (m_file) std::fclose(m_file);
}

int CBinLoadFile::ReadWord(uint32_t* word) {
    if (!m_file || !word) return 0;
    uint8_t b[4] = {};
    // A short read at the end of the file still returns the count, with the missing high bytes 0:
    // the two bytes AA BB give 0xBBAA and 2.
    const int n = static_cast<int>(std::fread(b, 1, 4, m_file));
    *word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
    return n;
}

int CBinLoadFile::ReadBytes(int count, void* buffer) {
    if (!m_file || !buffer || count <= 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), m_file));
}

int CBinLoadFile::GetSize() {
    if (!m_file) return 0;
    const long at = std::ftell(m_file);
    if (std::fseek(m_file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(m_file);
    // The read position is restored, so GetSize can be called between reads.
    std::fseek(m_file, at, SEEK_SET);
    return size < 0 ? 0 : static_cast<int>(size > INT_MAX ? INT_MAX : size);
}
