/*
 * Reads a file into the form the flash stores, in two calls driven by the caller's size. A call
 * whose size is too small stores the need and returns 1, and a second call fills the buffer.
 * Bitstreams go through CSBFManage, which finds where the configuration data starts and then reads
 * it bit-reversed between the lead and tail words. Other files are read whole, and both paths cap
 * the stored size at 32 bits.
 */
#include "StoredForm.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "RuxExc.h"

namespace rux::flash {
namespace {

// Only regular files: a folder or a device node opens fine and then reads
// nothing or never ends.
std::FILE* OpenRegular(const char* fileName, uint64_t& size) {
    struct stat st {};
    if (fileName == nullptr || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* file = std::fopen(fileName, "rb");
    // size is written only on success, so a failed open leaves the caller's value alone.
    if (file != nullptr) size = static_cast<uint64_t>(st.st_size);
    return file;
}

void PutLe32(uint8_t* out, uint32_t v) {
    // Least significant byte first on any host: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint64_t kMaxStored = std::numeric_limits<uint32_t>::max();

int ReadBitstream(const char* fileName, uint8_t* buffer, uint32_t& size) {
    CSBFManage reader;
    if (!reader.Open(fileName)) RUX_RAISE(RuxErr::FileRead);
    const uint64_t n = reader.DataSize();
    // The table counts bytes in 32 bits.
    if (n + kBitstreamFraming > kMaxStored) RUX_RAISE(RuxErr::FileRead);
    // The size check comes before the buffer check, so a short size returns 1 without touching
    // buffer. For 1000 data bytes the need is 1008: the 4-byte lead word, the data, then the
    // 4-byte tail word at offset 1004.
    if (size < n + kBitstreamFraming) {
        size = static_cast<uint32_t>(n + kBitstreamFraming);
        return 1;
    }
    if (buffer == nullptr) RUX_RAISE(RuxErr::NullPointer);
    PutLe32(buffer, kBitstreamLead);
    if (!reader.ReadReversed(buffer + 4, n)) RUX_RAISE(RuxErr::FileRead);
    PutLe32(buffer + 4 + n, kBitstreamTail);
    return 0;
}

int ReadPlain(const char* fileName, uint8_t* buffer, uint32_t& size) {
    uint64_t fileSize = 0;
    std::FILE* file = OpenRegular(fileName, fileSize);
    if (file == nullptr) RUX_RAISE(RuxErr::FileRead);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    if (fileSize > kMaxStored) RUX_RAISE(RuxErr::FileRead);
    if (size < fileSize) {
        size = static_cast<uint32_t>(fileSize);
        return 1;
    }
    if (buffer == nullptr) RUX_RAISE(RuxErr::NullPointer);
    if (std::fread(buffer, 1, fileSize, file) != fileSize) RUX_RAISE(RuxErr::FileRead);
    return 0;
}

}  // namespace

bool IsBitstreamName(const char* fileName) {
    return fileName != nullptr && std::strstr(fileName, ".bit") != nullptr;
}

CSBFManage::~CSBFManage() { Close(); }

void CSBFManage::Close() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
    m_size = m_offset = 0;
}

bool CSBFManage::Open(const char* fileName) {
    Close();
    m_file = OpenRegular(fileName, m_size);
    if (m_file == nullptr) return false;
    // The header before the data is free text of no fixed length: the data
    // begins with the first 0xFF byte.
    uint64_t index = 0;
    // index counts the bytes read before c, so a 3-byte header followed by 0xFF gives offset 3,
    // and the 0xFF byte itself is the first data byte.
    for (int c; (c = std::getc(m_file)) != EOF; ++index) {
        if (c == 0xFF) {
            m_offset = index;
            return true;
        }
    }
    Close();
    return false;
}

bool CSBFManage::ReadReversed(uint8_t* out, uint64_t count) {
    if (m_file == nullptr || count > m_size - m_offset) return false;
    // Open left the file position just past the 0xFF byte, so the read must seek back to the
    // offset before reading.
    if (std::fseek(m_file, static_cast<long>(m_offset), SEEK_SET) != 0) return false;
    if (std::fread(out, 1, count, m_file) != count) return false;
    for (uint64_t i = 0; i < count; ++i) out[i] = kBitReverse[out[i]];
    return true;
}

int ReadStoredForm(const char* fileName, uint8_t* buffer, uint32_t& size) {
    if (fileName == nullptr) RUX_RAISE(RuxErr::NullPointer);
    return IsBitstreamName(fileName) ? ReadBitstream(fileName, buffer, size)
                                     : ReadPlain(fileName, buffer, size);
}

}  // namespace rux::flash
