// What a carrier's module flash holds, read straight from the emulated flash:
// its table in the last sector, and for every block whether the bytes in its
// sectors still carry the checksum the table gives them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Crc.h"
#include "FlashTable.h"
#include "NorFlash.h"

namespace usbtest {

struct StoredBlock {
    int position = -1;
    std::string file;
    bool dataMatches = false;
};

// Entries the table counts that hold no whole entry (a table write the
// carrier's departure cut off: no magic, or a name that runs into erased bytes)
// are not blocks written; `cut` counts them.
inline std::vector<StoredBlock> StoredBlocks(rux::sim::NorFlash& flash, int* cut = nullptr) {
    if (cut) *cut = 0;
    std::vector<StoredBlock> blocks;
    const uint32_t size = flash.Size();
    if (size < kFlashSectorSize) return blocks;
    const uint32_t tableAt = size - kFlashSectorSize;
    FlashTableHeader header{};
    flash.PeekRange(tableAt, reinterpret_cast<uint8_t*>(&header), sizeof header);
    if (header.nMagic != kFlashTableMagic) return blocks;
    const uint32_t fits = (kFlashSectorSize - sizeof header) / sizeof(FlashBlockEntry);
    for (uint32_t i = 0; i < header.nEntryCount && i < fits; ++i) {
        FlashBlockEntry entry{};
        flash.PeekRange(tableAt + static_cast<uint32_t>(sizeof header + i * sizeof entry),
                        reinterpret_cast<uint8_t*>(&entry), sizeof entry);
        const bool nameCut = std::memchr(entry.szFileName, '\0', sizeof entry.szFileName) == nullptr ||
                             std::memchr(entry.szFileName, 0xFF, strnlen(entry.szFileName, sizeof entry.szFileName));
        if (entry.nMagic != kFlashEntryMagic || nameCut) {
            if (cut) ++*cut;
            continue;
        }
        StoredBlock block;
        block.position = entry.nPosition;
        block.file.assign(entry.szFileName, strnlen(entry.szFileName, sizeof entry.szFileName));
        if (entry.nAddress < size && entry.nByteCount <= size - entry.nAddress) {
            std::vector<uint8_t> data(entry.nByteCount);
            flash.PeekRange(entry.nAddress, data.data(), data.size());
            block.dataMatches = CCrc().Compute(data.data(), static_cast<int>(data.size())) == entry.nCrc;
        }
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace usbtest
