/*
 * Judges stored table data against itself and against the block list: single entries for
 * consistency, sector ranges for erasing, and whole tables for parsing, with EncodeTable producing
 * the bytes that ParseTable reads back. Where a damaged entry's byte count and last offset
 * disagree, ErasableEnd takes the smaller end and ProtectedEnd the larger. SectorsToErase uses the
 * first for the block being erased and the second for every other block.
 */
#include "TableCheck.h"

#include <algorithm>

#include "MyList.h"
#include "Placement.h"

namespace rux::flash {

bool EntryDamaged(const FlashBlockEntry& entry) {
    return entry.nMagic != kFlashEntryMagic || entry.nLastOffset != LastOffset(entry.nByteCount);
}

bool EntryTextsCut(const EntryBytes& bytes) {
    constexpr std::size_t kComment = 56, kFileName = 1080;
    const auto terminated = [&](std::size_t from, std::size_t to) {
        return std::find(bytes.begin() + from, bytes.begin() + to, 0) != bytes.begin() + to;
    };
    // Each text must hold a zero inside its own range. The comment field spans bytes 56 to 1079
    // and the file name runs from 1080 to the end of the entry.
    return !terminated(kComment, kFileName) || !terminated(kFileName, kEntryBytes);
}

namespace {

uint64_t ByteCountEnd(const FlashBlockEntry& entry) {
    // An empty block still takes its first sector.
    return uint64_t{entry.nAddress} + (entry.nByteCount == 0 ? 0 : entry.nByteCount - 1);
}
uint64_t LastOffsetEnd(const FlashBlockEntry& entry) { return uint64_t{entry.nAddress} + entry.nLastOffset; }

}  // namespace

uint64_t ErasableEnd(const FlashBlockEntry& entry) { return std::min(ByteCountEnd(entry), LastOffsetEnd(entry)); }
uint64_t ProtectedEnd(const FlashBlockEntry& entry) { return std::max(ByteCountEnd(entry), LastOffsetEnd(entry)); }

std::vector<SectorRun> SectorsToErase(const CMyList& blocks, int index, const TableGeometry& geometry) {
    std::vector<SectorRun> runs;
    const FlashBlockEntry* own = blocks.At(index);
    if (own == nullptr || geometry.sectorCount < 2) return runs;
    // The last sector holds the table and is never erased. A block reaching into it is cut off at
    // the sector before, and a block starting in it gives first > last, so no runs.
    const uint64_t tableSector = geometry.sectorCount - 1;
    const uint64_t first = own->nAddress / kFlashSectorSize;
    const uint64_t last = std::min(ErasableEnd(*own) / kFlashSectorSize, tableSector - 1);

    auto usedByAnother = [&](uint64_t sector) {
        const uint64_t from = sector * kFlashSectorSize;
        const uint64_t to = from + kFlashSectorSize - 1;
        for (int i = 0; i < blocks.Count(); ++i) {
            if (i == index) continue;
            const FlashBlockEntry& other = *blocks.At(i);
            // Two ranges overlap when each starts no later than the other ends, and the other
            // block is taken at its widest.
            if (other.nAddress <= to && ProtectedEnd(other) >= from) return true;
        }
        return false;
    };
    for (uint64_t sector = first; sector <= last; ++sector) {
        if (usedByAnother(sector)) continue;
        // Consecutive free sectors merge into one run: own sectors 3 to 6, with sector 5 used by
        // another block, give the runs 3-4 and 6-6.
        if (!runs.empty() && runs.back().last + 1 == sector)
            runs.back().last = static_cast<uint32_t>(sector);
        else
            runs.push_back({static_cast<uint32_t>(sector), static_cast<uint32_t>(sector)});
    }
    return runs;
}

std::optional<ParsedTable> ParseTable(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    HeaderBytes head{};
    std::copy_n(bytes.begin(), kHeaderBytes, head.begin());
    ParsedTable table{DecodeHeader(head), {}};
    const uint64_t fits = (kFlashSectorSize - kHeaderBytes) / kEntryBytes;
    if (table.header.nMagic != kFlashTableMagic || table.header.nEntryCount > fits) return std::nullopt;
    // The length must match the count exactly, so a truncated or padded buffer is rejected rather
    // than read in part.
    if (bytes.size() != kHeaderBytes + uint64_t{table.header.nEntryCount} * kEntryBytes) return std::nullopt;
    for (uint32_t i = 0; i < table.header.nEntryCount; ++i) {
        EntryBytes entry{};
        std::copy_n(bytes.begin() + kHeaderBytes + std::size_t{i} * kEntryBytes, kEntryBytes, entry.begin());
        table.entries.push_back(DecodeEntry(entry));
    }
    return table;
}

std::vector<uint8_t> EncodeTable(const FlashTableHeader& header, const CMyList& blocks) {
    std::vector<uint8_t> bytes;
    // The header is encoded as passed, and its entry count is not set from the list here. It must
    // already equal Count(), or ParseTable will reject the result.
    bytes.reserve(kHeaderBytes + std::size_t(blocks.Count()) * kEntryBytes);
    const HeaderBytes head = EncodeHeader(header);
    bytes.insert(bytes.end(), head.begin(), head.end());
    for (int i = 0; i < blocks.Count(); ++i) {
        const EntryBytes entry = EncodeEntry(*blocks.At(i));
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

}  // namespace rux::flash
