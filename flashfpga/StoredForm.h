// How a file's bytes become the bytes stored in the flash. A bitstream (".bit" in
// its name) loses its header, has each byte's bit order reversed for the
// configuration port and is framed by marker words; any other file is stored
// byte for byte. The same form gives the byte count, the data and the checksum.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace rux::flash {

constexpr std::array<uint8_t, 256> MakeBitReverseTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (i & (1u << bit)) r |= 0x80u >> bit;
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}
inline constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverseTable();

constexpr uint32_t kBitstreamLead = 0xBCBCBCBC;
constexpr uint32_t kBitstreamTail = 0xBCBCBC00;
constexpr uint32_t kBitstreamFraming = 8;

// Case-sensitive, anywhere in the name, as files have always been told apart.
bool IsBitstreamName(const char* fileName);

// Reader of one .bit file: the configuration data starts at its first 0xFF byte.
class CSBFManage {
public:
    CSBFManage() = default;
    virtual ~CSBFManage();
    CSBFManage(const CSBFManage&) = delete;
    CSBFManage& operator=(const CSBFManage&) = delete;

    // False when the file cannot be opened or holds no 0xFF byte.
    bool Open(const char* fileName);
    uint64_t FileSize() const { return m_size; }
    uint64_t DataOffset() const { return m_offset; }
    uint64_t DataSize() const { return m_size - m_offset; }
    // The data after the offset into out, each byte's bits reversed.
    bool ReadReversed(uint8_t* out, uint64_t count);

private:
    void Close();
    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
    uint64_t m_offset = 0;
};

// Fills buffer with the stored form and returns 0, or returns 1 and stores the
// needed size when size is too small. Raises 0xF0007 for a file that cannot be
// read and 0xF0006 for a null buffer that would have been needed.
int ReadStoredForm(const char* fileName, uint8_t* buffer, uint32_t& size);

}  // namespace rux::flash
