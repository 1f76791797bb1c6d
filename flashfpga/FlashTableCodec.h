// The table records as bytes in the flash: every field little-endian at its
// fixed offset, independent of the host's layout and padding.
#pragma once

#include <array>
#include <cstdint>

#include "FlashTable.h"

namespace rux::flash {

constexpr uint32_t kHeaderBytes = 28;
constexpr uint32_t kEntryBytes = 1340;
constexpr uint32_t kTableFormat = 1;

using HeaderBytes = std::array<uint8_t, kHeaderBytes>;
using EntryBytes = std::array<uint8_t, kEntryBytes>;

HeaderBytes EncodeHeader(const FlashTableHeader& header);
FlashTableHeader DecodeHeader(const HeaderBytes& bytes);
EntryBytes EncodeEntry(const FlashBlockEntry& entry);
// Text fields come back NUL-terminated even from a damaged slot.
FlashBlockEntry DecodeEntry(const EntryBytes& bytes);

// Where the table sits for a device of sectorCount sectors.
struct TableGeometry {
    uint32_t sectorCount;
    uint32_t headerAddress;
    uint32_t firstEntryAddress;
    // Entries that fit in the table sector after the header.
    uint32_t maxEntries;
};
// From the size exponent of the device query; 0 (or a device smaller than one
// sector) keeps the default of 256 sectors.
TableGeometry GeometryFromExponent(uint8_t sizeExponent);
TableGeometry GeometryFromSectorCount(uint32_t sectorCount);

}  // namespace rux::flash
