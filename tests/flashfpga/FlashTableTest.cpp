// The table of contents as bytes, where it sits, and where blocks are placed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FlashTableCodec.h"
#include "MyList.h"
#include "Placement.h"
#include "RuxExc.h"

using namespace rux::flash;

namespace {

// Reads four bytes as an unsigned little-endian value; the top byte is widened to uint32_t before
// the shift by 24, so a byte of 0x80 or more cannot overflow a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// The entry is value-initialised, so every field not set here is zero, including both text
// buffers; the magic is always set so the codec and placement see a well-formed entry.
FlashBlockEntry Entry(int32_t position, int32_t mode, uint32_t address = 0, uint32_t lastOffset = 0) {
    FlashBlockEntry e{};
    e.nPosition = position;
    e.nAddrMode = mode;
    e.nAddress = address;
    e.nLastOffset = lastOffset;
    e.nMagic = kFlashEntryMagic;
    return e;
}

// The flash holds 2^exponent bytes in 0x20000-byte sectors, and the table takes the last sector:
// for exponent 25, 2^25 / 0x20000 = 256 sectors, the header sits at 255 * 0x20000 = 0x1FE0000 and
// the first entry 28 bytes after it. Exponents 0 and 16 fall back to the 256-sector layout.
TEST(FlashTable, GeometryFollowsTheSizeExponent) {
    struct Case {
        uint8_t exponent;
        uint32_t sectors, header, firstEntry;
    } const cases[] = {
        {25, 256, 0x1FE0000, 0x1FE001C},
        {24, 128, 0xFE0000, 0xFE001C},
        {26, 512, 0x3FE0000, 0x3FE001C},
        {0, 256, 0x1FE0000, 0x1FE001C},   // query failed: the default stays
        {16, 256, 0x1FE0000, 0x1FE001C},  // smaller than a sector cannot hold a table
    };
    for (const auto& c : cases) {
        const TableGeometry g = GeometryFromExponent(c.exponent);
        EXPECT_EQ(g.sectorCount, c.sectors) << int(c.exponent);
        EXPECT_EQ(g.headerAddress, c.header) << int(c.exponent);
        EXPECT_EQ(g.firstEntryAddress, c.firstEntry) << int(c.exponent);
        // The slot count depends only on the table sector, so it is the same for every exponent.
        EXPECT_EQ(g.maxEntries, 97u);  // (0x20000 - 28) / 1340 slots after the header
    }
}

// The header is seven 32-bit fields, each at offset 4 * index, for 28 bytes in all; field 1 holds
// the table magic.
TEST(FlashTable, HeaderIsLittleEndianAtFixedOffsets) {
    const FlashTableHeader h{1, kFlashTableMagic, 0x20000, 256, 0x1234, 0x1FE001C, 3};
    const HeaderBytes bytes = EncodeHeader(h);
    const uint32_t expected[] = {1, 0x91827364, 0x20000, 256, 0x1234, 0x1FE001C, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Le32(&bytes[4 * i]), expected[i]) << "field " << i;
    // The magic's lowest byte comes first, which tells little-endian order apart from big-endian.
    EXPECT_EQ(bytes[4], 0x64);
    const FlashTableHeader back = DecodeHeader(bytes);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

// The checked offsets trace the 1340-byte entry: position at 4, magic at 8, address at 12 and CRC
// at 28. Eight 16-bit date fields run from the year at 40 to the milliseconds at 54. The comment
// takes the 1024 bytes from 56, and the file name takes the 260 bytes from 1080.
TEST(FlashTable, EntryRoundTripsFieldByField) {
    FlashBlockEntry e = Entry(-1, AddrModeUser, 0x840000, 0x3FFFF);
    e.nType = 3;
    e.nByteCount = 0x2ABCD;
    e.nCrc = 0xCBF43926;
    e.nVerMajor = 2;
    e.nVerMinor = -7;
    e.stDate = {2024, 5, 3, 17, 13, 45, 59, 999};
    std::strcpy(e.szComment, "first light");
    std::strcpy(e.szFileName, "/data/top.bit");

    const EntryBytes bytes = EncodeEntry(e);
    // A position of -1 is stored as its 32-bit two's-complement pattern.
    EXPECT_EQ(Le32(&bytes[4]), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(&bytes[8]), kFlashEntryMagic);
    EXPECT_EQ(Le32(&bytes[12]), 0x840000u);
    EXPECT_EQ(Le32(&bytes[28]), 0xCBF43926u);
    EXPECT_EQ(bytes[40] | bytes[41] << 8, 2024);
    EXPECT_EQ(bytes[54] | bytes[55] << 8, 999);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[56]), "first light");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[1080]), "/data/top.bit");

    const FlashBlockEntry back = DecodeEntry(bytes);
    EXPECT_EQ(std::memcmp(&back, &e, sizeof e), 0);
}

// The encoder zeroes the last byte of a comment or file name that fills its whole buffer. The
// decoder likewise stops at 1023 and 259 characters when the bytes hold no zero at all.
TEST(FlashTable, TextWithoutTerminatorIsBoundedBothWays) {
    FlashBlockEntry e = Entry(0, AddrModeBasic);
    std::memset(e.szComment, 'c', sizeof e.szComment);
    std::memset(e.szFileName, 'f', sizeof e.szFileName);
    const EntryBytes bytes = EncodeEntry(e);
    EXPECT_EQ(bytes[56 + 1023], 0);  // the comment never runs into the file name
    EXPECT_EQ(bytes[1080 + 259], 0);

    EntryBytes damaged{};
    std::memset(damaged.data(), 'x', damaged.size());
    const FlashBlockEntry read = DecodeEntry(damaged);
    EXPECT_EQ(std::strlen(read.szComment), 1023u);
    EXPECT_EQ(std::strlen(read.szFileName), 259u);
}

// LastOffset gives the offset of the last byte in the whole sectors that cover the byte count:
// 0x20001 bytes need two sectors, so 2 * 0x20000 - 1 = 0x3FFFF. Zero bytes still take one sector.
TEST(FlashTable, LastOffsetRoundsUpToWholeSectors) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, 0x1FFFF}, {0x20000, 0x1FFFF}, {0x20001, 0x3FFFF}, {0x800000, 0x7FFFFF}, {0, 0x1FFFF}};
    for (const auto& [bytes, last] : cases) EXPECT_EQ(LastOffset(bytes), last) << bytes;
}

struct PlaceCase {
    const char* name;
    FlashBlockEntry entry;
    uint32_t step;
    // The address stays 0 in a raising case because no address is returned there.
    uint32_t address;  // 0 with raises set: must raise 0xF0008
    bool raises;
};

// Two stored blocks act as predecessors: position 2 at 0x800000, ending at offset 0x3FFFF, and
// position 5 at 0x1000000, ending at 0x1FFFF.
TEST(FlashTable, PlacementRules) {
    CMyList stored;
    stored.Append(Entry(2, AddrModeBasic, 0x800000, 0x3FFFF));
    stored.Append(Entry(5, AddrModeUser, 0x1000000, 0x1FFFF));

    // Optimized mode starts right after the entry at position - 1, so position 3 gets 0x800000 +
    // 0x3FFFF + 1 = 0x840000. Position 8 finds no entry at 7 and falls back to basic, 8 * 0x400000
    // = 0x2000000. Basic mode is position * step. User mode rounds its own address up to a sector
    // start. 1000 * 0x800000 needs more than 32 bits, so that case raises.
    const PlaceCase cases[] = {
        {"optimized follows its predecessor", Entry(3, AddrModeOptimized), 0x800000, 0x840000, false},
        {"optimized after a user block", Entry(6, AddrModeOptimized), 0x800000, 0x1020000, false},
        {"optimized position 0 starts the flash", Entry(0, AddrModeOptimized), 0x800000, 0, false},
        {"optimized without predecessor is basic", Entry(8, AddrModeOptimized), 0x400000, 0x2000000, false},
        {"basic uses the step", Entry(2, AddrModeBasic), 0x400000, 0x800000, false},
        {"unknown mode counts as basic", Entry(1, 7), 0x800000, 0x800000, false},
        {"user rounds up to a sector", Entry(4, AddrModeUser, 0x123), 0x800000, 0x20000, false},
        {"user keeps a sector start", Entry(4, AddrModeUser, 0x40000), 0x800000, 0x40000, false},
        {"user ignores a missing position", Entry(-1, AddrModeUser, 0x60000), 0x800000, 0x60000, false},
        {"negative position in basic mode", Entry(-1, AddrModeBasic), 0x800000, 0, true},
        {"negative position in optimized mode", Entry(-1, AddrModeOptimized), 0x800000, 0, true},
        {"basic beyond the 32-bit bus", Entry(1000, AddrModeBasic), 0x800000, 0, true},
        {"user rounding beyond the bus", Entry(0, AddrModeUser, 0xFFFFFFF0u), 0x800000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raises) {
            try {
                PlaceBlock(c.entry, c.step, stored);
                ADD_FAILURE() << "no failure raised";
            } catch (const RUXExc& e) {
                // Every rejected address raises this same code and message.
                EXPECT_EQ(e.nError, 0xF0008u);
                EXPECT_STREQ(e.szMessage, "Wrong flahs address");
            }
        } else {
            EXPECT_EQ(PlaceBlock(c.entry, c.step, stored), c.address);
        }
    }
}

// Removing by index shifts the later entries down, so the remaining positions keep their insertion
// order.
TEST(FlashTable, BlockListKeepsTableOrderThroughRemovals) {
    CMyList list;
    for (int i = 0; i < 5; ++i) list.Append(Entry(i, AddrModeBasic));
    EXPECT_TRUE(list.Remove(1));
    EXPECT_TRUE(list.Remove(3));  // the former index 4
    EXPECT_FALSE(list.Remove(3));
    const int expected[] = {0, 2, 3};
    ASSERT_EQ(list.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.At(i)->nPosition, expected[i]);
    // An index outside 0..Count()-1 gives a null pointer rather than raising.
    EXPECT_EQ(list.At(3), nullptr);
    EXPECT_EQ(list.At(-1), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.At(0), nullptr);
}

}  // namespace
