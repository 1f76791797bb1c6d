/*
 * Parses a COFF image into its section table and sends it to a DSP as one of two word streams
 * through a caller's sink. Parsing checks the headers and that each loaded section's data lies
 * within the image, so Data() can be read for those sections. SendRelocating places a boot loader
 * in the module's free memory, sends its address first, then sends the sections in capped pieces.
 * SendBootTable sends a fixed header and then whole sections. Both pad sections to whole words,
 * report progress per section and mark the end with a 0 count.
 */
#include "ObjectFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>

#include "Memory.h"
#include "RuxExc.h"

namespace {
constexpr uint32_t kCannotOpen = 0x30001;
constexpr uint32_t kWrongHeader = 0x30002;
constexpr uint32_t kNoOptionalHeader = 0x30003;
constexpr uint32_t kNotExecutable = 0x30004;
constexpr uint32_t kNoBootLoaderRoom = 0x30007;
constexpr size_t kFileHeader = 22;
constexpr size_t kOptionalHeader = 28;
constexpr size_t kSectionHeader = 48;
constexpr uint16_t kExecutable = 0x0002;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Each value goes out little-endian, as one 4-byte sink call.
void SendWord(const CObjectFile::Sink& sink, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    sink(b, 4);
}

uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// Section data padded to whole words: the padding never comes from beyond the section.
void SendData(const CObjectFile::Sink& sink, const uint8_t* data, uint32_t available, uint32_t size) {
    if (size <= available) {
        sink(data, static_cast<int>(size));
        return;
    }
    // A 5-byte section sent as 8 bytes gets 5 copied bytes and 3 zeros, instead of 3 bytes read
    // past the section.
    std::vector<uint8_t> padded(size, 0);
    std::copy_n(data, available, padded.begin());
    sink(padded.data(), static_cast<int>(size));
}
}  // namespace

CObjectFile::CObjectFile(const char* path) {
    std::ifstream in(path ? path : "", std::ios::binary);
    // Opening an empty name fails, so a null path also ends here with 0x30001.
    if (!path || !in) RUX_RAISE(kCannotOpen);
    try {
        m_owned.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading is reported as a file that cannot be opened.
        RUX_RAISE(kCannotOpen);
    }
    m_image = m_owned.data();
    m_size = m_owned.size();
    Parse();
}

// The image is not copied, so it must stay valid while this object is used. A null image becomes
// size 0, which Parse rejects as a wrong header.
CObjectFile::CObjectFile(const void* image, size_t size) : m_image(static_cast<const uint8_t*>(image)), m_size(size) {
    if (!image) m_size = 0;
    Parse();
}

void CObjectFile::Parse() {
    if (m_size < kFileHeader) RUX_RAISE_TEXT(kWrongHeader, "Not a valid .coff file format. (File header incomplete)");
    // In the file header, the section count is at offset 2, the optional header size at 16 and the
    // flags at 18 (used by Executable).
    const uint16_t optional = U16(m_image + 16);
    if (optional == 0) RUX_RAISE(kNoOptionalHeader);
    if (optional != kOptionalHeader) RUX_RAISE(kWrongHeader);
    const size_t count = U16(m_image + 2);
    const size_t first = kFileHeader + kOptionalHeader;
    if (m_size < first + count * kSectionHeader)
        RUX_RAISE_TEXT(kWrongHeader, "Not a valid .coff file format. (Section headers outside the file)");
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* h = m_image + first + i * kSectionHeader;
        // Section header fields are read from fixed offsets: address at 8, size at 16, data offset
        // at 20 and flags at 40.
        Section s{U32(h + 8), U32(h + 16), U32(h + 20), U32(h + 40)};
        // Only loaded sections are checked, since only they are read through Data(). The 64-bit
        // sum keeps offset plus size from wrapping.
        if (s.Loaded() && static_cast<uint64_t>(s.offset) + s.size > m_size)
            RUX_RAISE_TEXT(kWrongHeader, "Not a valid .coff file format. (Section data outside the file)");
        m_sections.push_back(s);
    }
}

bool CObjectFile::Executable() const { return (U16(m_image + 18) & kExecutable) != 0; }

// The entry point sits at offset 16 of the optional header.
uint32_t CObjectFile::EntryPoint() const { return U32(m_image + kFileHeader + 16); }

void CObjectFile::Report(IFLoadProgress* progress, int sent) const {
    if (!progress) return;
    const int counted = static_cast<int>(std::count_if(m_sections.begin(), m_sections.end(),
                                                       [](const Section& s) { return s.Counts(); }));
    // The percentage is taken over the counted sections: 3 sent of 4 counted gives 75.
    if (counted > 0) progress->Progress(1, 100 * sent / counted);
}

void CObjectFile::SendRelocating(const Sink& sink, const char* moduleType, IFLoadProgress* progress) const {
    if (!Executable()) RUX_RAISE(kNotExecutable);
    uint32_t bootLoader = 0;
    if (moduleType) {
        // Every loaded section is reserved first, so the loader can only land in memory no section
        // uses. A section outside the map raises 0x30005.
        CMemory map(moduleType);
        for (const Section& s : m_sections)
            if (s.Loaded()) map.Reserve(s.address, s.size);
        // At the top of a block, on a 32-byte boundary that keeps it inside the block:
        // rounding the top place up would run past the block's end.
        if (!map.AllocateAligned(kBootLoaderSize, 32, &bootLoader)) RUX_RAISE(kNoBootLoaderRoom);
    }
    SendWord(sink, 0xBBBB0002);
    // Without moduleType, the loader address sent is 0.
    SendWord(sink, bootLoader);
    int sent = 0;
    for (const Section& s : m_sections) {
        if (!s.Loaded()) continue;
        const uint32_t total = RoundUp4(s.size);
        for (uint32_t done = 0; done < total;) {
            // A 0x40001-byte section becomes 0x40004 bytes to send: pieces of 0x3FFFC and 0x8, the
            // second with 5 bytes of data and 3 of padding.
            const uint32_t piece = std::min(kMaxPiece, total - done);
            SendWord(sink, piece);
            SendWord(sink, s.address + done);
            // Once done reaches the real size, the piece is padding only.
            const uint32_t available = done < s.size ? std::min(piece, s.size - done) : 0;
            SendData(sink, Data(s) + done, available, piece);
            done += piece;
        }
        Report(progress, ++sent);
    }
    SendWord(sink, 0);
    // The entry point follows the 0 count and ends the stream.
    SendWord(sink, EntryPoint());
}

void CObjectFile::SendBootTable(const Sink& sink, const char* moduleType, IFLoadProgress* progress) const {
    if (!Executable()) RUX_RAISE(kNotExecutable);
    if (moduleType) {
        // The map is only a check here: each counted section must fit a free block, or 0x30005 is
        // raised. Nothing is allocated.
        CMemory map(moduleType);
        for (const Section& s : m_sections)
            if (s.Counts()) map.Reserve(s.address, s.size);
    }
    // This is the fixed header, with the entry point as its fifth word.
    for (uint32_t w : {0x00003779u, 0x3E39FFF0u, 0x3E39FFF0u, 0x00000001u, EntryPoint(), 0u}) SendWord(sink, w);
    int sent = 0;
    for (const Section& s : m_sections) {
        if (!s.Loaded()) continue;
        const uint32_t size = RoundUp4(s.size);
        SendWord(sink, size);
        SendWord(sink, s.address);
        // Each section goes out whole here, not in pieces.
        SendData(sink, Data(s), s.size, size);
        Report(progress, ++sent);
    }
    SendWord(sink, 0);
}
