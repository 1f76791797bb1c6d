#include "Hex.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "RuxExc.h"

namespace {
constexpr uint32_t kEndOfFile = 0xD0001;
constexpr uint32_t kBadHexCharacter = 0xD0003;
constexpr uint32_t kCannotOpen = 0xD0004;
constexpr uint32_t kNoMemory = 0xD0005;
constexpr uint32_t kUnexpectedCharacter = 0xD0006;
constexpr uint32_t kChecksum = 0xD0007;
constexpr size_t kGrowth = 0x2000;

std::vector<char> ReadWholeFile(const char* path) {
    if (!path) RUX_RAISE(kCannotOpen);
    std::ifstream in(path, std::ios::binary);
    if (!in) RUX_RAISE(kCannotOpen);
    try {
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        RUX_RAISE(kNoMemory);
    }
}
}  // namespace

CHex::CHex(const char* path) : m_file(ReadWholeFile(path)) {
    while (ReadRecord()) {
    }
    m_image.resize(m_length);
}

char CHex::NextChar() {
    if (m_cursor >= m_file.size()) RUX_RAISE(kEndOfFile);
    return m_file[m_cursor++];
}

int CHex::ReadNibble() {
    const char c = NextChar();
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    RUX_RAISE(kBadHexCharacter);
}

uint8_t CHex::ReadByte() {
    const int high = ReadNibble();
    const uint8_t b = static_cast<uint8_t>(high << 4 | ReadNibble());
    m_checksum = static_cast<uint8_t>(m_checksum + b);
    return b;
}

bool CHex::ReadRecord() {
    for (;;) {
        const char c = NextChar();
        if (c == ':') break;
        if (static_cast<unsigned char>(c) > 0x20) RUX_RAISE(kUnexpectedCharacter);
    }
    m_checksum = 0;
    const uint8_t count = ReadByte();
    const uint32_t address = static_cast<uint32_t>(ReadByte()) << 8 | ReadByte();
    const uint8_t type = ReadByte();
    if (type == 1) return false;  // the end record; its checksum is not looked at
    if (type >= 2 && type <= 5) {
        // Segment, linear and start address records carry an address, not data:
        // their bytes must not land in the image (at address 0, typically, over
        // the reset vector). They are checked like any record, then passed over.
        for (uint8_t i = 0; i < count; ++i) ReadByte();
        ReadByte();
        if (m_checksum != 0) RUX_RAISE(kChecksum);
        return true;
    }
    // Extended addresses are not applied: every data record lands at its 16-bit
    // address, which is all the controller's RAM has.
    const size_t end = static_cast<size_t>(address) + count;
    if (end > m_image.size()) {
        try {
            m_image.resize(end + kGrowth, 0);
        } catch (const std::bad_alloc&) {
            RUX_RAISE(kNoMemory);
        }
    }
    if (end > m_length) m_length = static_cast<uint32_t>(end);
    for (uint8_t i = 0; i < count; ++i) m_image[address + i] = ReadByte();
    ReadByte();
    if (m_checksum != 0) RUX_RAISE(kChecksum);
    return true;
}

std::vector<uint8_t> ReadFirmwareImage(const char* path) {
    if (!path) RUX_RAISE(kCannotOpen);
    const size_t len = std::strlen(path);
    if (len >= 4 && std::strcmp(path + len - 4, ".hex") == 0) {
        CHex hex(path);
        return std::vector<uint8_t>(hex.Image(), hex.Image() + hex.Length());
    }
    std::vector<char> raw = ReadWholeFile(path);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}
