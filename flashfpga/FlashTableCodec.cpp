/*
 * Converts the flash table's header and block entries to and from fixed-size byte arrays, and
 * works out where the table sits on the device. A Writer or Reader is a cursor over one buffer
 * that moves forward by each field's width, so the order of calls in each Encode/Decode pair is
 * the byte layout; the two sides of a pair must list fields in the same order. Neither cursor
 * checks bounds, so the buffer sizes must cover the sum of the field widths, which the
 * static_asserts tie to the structs.
 */
#include "FlashTableCodec.h"

#include <cstring>

#include "FixedText.h"

namespace rux::flash {
namespace {

// The header is seven 4-byte fields, 28 bytes, so any field added to the struct also changes the
// byte size and must be written here.
static_assert(sizeof(FlashTableHeader) == kHeaderBytes);
static_assert(sizeof(FlashBlockEntry) == kEntryBytes);
// Ten 4-byte fields (40) plus eight 2-byte date fields (16) put the comment at 56, so a host
// struct with padding before it fails to build.
static_assert(offsetof(FlashBlockEntry, szComment) == 56);
// 1080 − 56 gives a 1024-byte comment, and 1340 − 1080 a 260-byte file name, the N that Text moves
// for each.
static_assert(offsetof(FlashBlockEntry, szFileName) == 1080);

class Writer {
public:
    explicit Writer(uint8_t* out) : m_out(out) {}
    void U32(uint32_t v) {
        // Least significant byte first, whatever the host order: 0x12345678 is written as 78 56 34
        // 12.
        for (int i = 0; i < 4; ++i) m_out[m_pos++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U16(uint16_t v) {
        m_out[m_pos++] = static_cast<uint8_t>(v);
        m_out[m_pos++] = static_cast<uint8_t>(v >> 8);
    }
    template <size_t N>
    void Text(const char (&field)[N]) {
        // Only the bounded text and zeros: never whatever followed a missing NUL.
        rux::CopyFixedText(reinterpret_cast<char*>(m_out + m_pos), N, field);
        // The cursor moves the full field width even for short text, so the next field stays at
        // its fixed offset.
        m_pos += N;
    }
    size_t Position() const { return m_pos; }

private:
    uint8_t* m_out;
    size_t m_pos = 0;
};

class Reader {
public:
    explicit Reader(const uint8_t* in) : m_in(in) {}
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{m_in[m_pos++]} << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint16_t U16() {
        // Byte 0 is the low half, mirroring Writer::U16.
        const uint16_t v = static_cast<uint16_t>(m_in[m_pos] | (m_in[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    template <size_t N>
    void Text(char (&field)[N]) {
        std::memcpy(field, m_in + m_pos, N);
        // Forcing the last byte to NUL bounds a damaged field to N − 1 characters, even when no
        // terminator was stored.
        field[N - 1] = '\0';
        m_pos += N;
    }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_in;
    size_t m_pos = 0;
};

}  // namespace

HeaderBytes EncodeHeader(const FlashTableHeader& header) {
    // Zero-initialised, so any byte the writer does not reach stays 0.
    HeaderBytes bytes{};
    Writer w(bytes.data());
    w.U32(header.nFormat);
    w.U32(header.nMagic);
    w.U32(header.nSectorSize);
    w.U32(header.nSectorCount);
    w.U32(header.nModuleType);
    w.U32(header.nFirstEntry);
    w.U32(header.nEntryCount);
    return bytes;
}

FlashTableHeader DecodeHeader(const HeaderBytes& bytes) {
    Reader r(bytes.data());
    FlashTableHeader header{};
    header.nFormat = r.U32();
    header.nMagic = r.U32();
    header.nSectorSize = r.U32();
    header.nSectorCount = r.U32();
    header.nModuleType = r.U32();
    // No check of nFormat or nMagic happens here; the caller decides whether the decoded header is
    // valid.
    header.nFirstEntry = r.U32();
    header.nEntryCount = r.U32();
    return header;
}

EntryBytes EncodeEntry(const FlashBlockEntry& entry) {
    EntryBytes bytes{};
    Writer w(bytes.data());
    w.I32(entry.nType);
    w.I32(entry.nPosition);
    w.U32(entry.nMagic);
    w.U32(entry.nAddress);
    w.I32(entry.nAddrMode);
    w.U32(entry.nLastOffset);
    w.U32(entry.nByteCount);
    w.U32(entry.nCrc);
    w.I32(entry.nVerMajor);
    w.I32(entry.nVerMinor);
    // The date's eight 16-bit fields follow the ten 4-byte ones, at offsets 40 to 54.
    w.U16(entry.stDate.wYear);
    w.U16(entry.stDate.wMonth);
    w.U16(entry.stDate.wDayOfWeek);
    w.U16(entry.stDate.wDay);
    w.U16(entry.stDate.wHour);
    w.U16(entry.stDate.wMinute);
    w.U16(entry.stDate.wSecond);
    w.U16(entry.stDate.wMilliseconds);
    w.Text(entry.szComment);
    w.Text(entry.szFileName);
    return bytes;
}

FlashBlockEntry DecodeEntry(const EntryBytes& bytes) {
    Reader r(bytes.data());
    FlashBlockEntry entry{};
    entry.nType = r.I32();
    entry.nPosition = r.I32();
    entry.nMagic = r.U32();
    entry.nAddress = r.U32();
    entry.nAddrMode = r.I32();
    entry.nLastOffset = r.U32();
    entry.nByteCount = r.U32();
    entry.nCrc = r.U32();
    entry.nVerMajor = r.I32();
    entry.nVerMinor = r.I32();
    entry.stDate.wYear = r.U16();
    entry.stDate.wMonth = r.U16();
    entry.stDate.wDayOfWeek = r.U16();
    entry.stDate.wDay = r.U16();
    entry.stDate.wHour = r.U16();
    entry.stDate.wMinute = r.U16();
    entry.stDate.wSecond = r.U16();
    entry.stDate.wMilliseconds = r.U16();
    r.Text(entry.szComment);
    r.Text(entry.szFileName);
    return entry;
}

TableGeometry GeometryFromSectorCount(uint32_t sectorCount) {
    TableGeometry g{};
    g.sectorCount = sectorCount;
    // The table takes the last sector: with 256 sectors its header starts 255 sector sizes into
    // the flash.
    g.headerAddress = kFlashSectorSize * (sectorCount - 1);
    g.firstEntryAddress = g.headerAddress + kHeaderBytes;
    // This depends only on the sector and record sizes, not on how many sectors the device has.
    g.maxEntries = (kFlashSectorSize - kHeaderBytes) / kEntryBytes;
    return g;
}

TableGeometry GeometryFromExponent(uint8_t sizeExponent) {
    // 2^32 and beyond does not fit the 32-bit addresses of the table.
    if (sizeExponent == 0 || sizeExponent >= 32) return GeometryFromSectorCount(kFlashDefaultSectorCount);
    // The exponent gives the device size in bytes, so exponent 24 means 16 MiB divided by the
    // sector size; a device smaller than one sector yields 0, and the default is used instead.
    const uint32_t count = static_cast<uint32_t>((uint64_t{1} << sizeExponent) / kFlashSectorSize);
    return GeometryFromSectorCount(count == 0 ? kFlashDefaultSectorCount : count);
}

}  // namespace rux::flash
