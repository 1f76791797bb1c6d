// Judging table contents that may be damaged or hostile: an entry that cannot be
// right, the sectors a block may be erased in, and a saved table parsed back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FlashTable.h"
#include "FlashTableCodec.h"

namespace rux::flash {

class CMyList;

// A stored entry whose magic is wrong, or whose byte count and last offset
// disagree (one of the two was damaged, and either may be the wrong one).
bool EntryDamaged(const FlashBlockEntry& entry);
// The stored bytes of an entry whose texts lack their terminators: a write cut
// off inside the entry leaves erased bytes (0xFF) where they were to be.
bool EntryTextsCut(const EntryBytes& bytes);

// The bytes an entry may be taken to occupy: where its claims disagree, the
// least of them to erase, the most of them to protect.
uint64_t ErasableEnd(const FlashBlockEntry& entry);   // last byte, inclusive
uint64_t ProtectedEnd(const FlashBlockEntry& entry);  // last byte, inclusive

// Runs of whole sectors, first .. last inclusive.
struct SectorRun {
    uint32_t first;
    uint32_t last;
};
// The sectors erasing list entry `index` may touch: those of its own range that
// no other listed block uses, never the table sector.
std::vector<SectorRun> SectorsToErase(const CMyList& blocks, int index, const TableGeometry& geometry);

// A table as stored bytes (header, entries), or nothing when the bytes cannot be
// one: wrong magic, a size that disagrees with the count, more entries than fit.
struct ParsedTable {
    FlashTableHeader header;
    std::vector<FlashBlockEntry> entries;
};
std::optional<ParsedTable> ParseTable(std::span<const uint8_t> bytes);
std::vector<uint8_t> EncodeTable(const FlashTableHeader& header, const CMyList& blocks);

}  // namespace rux::flash
