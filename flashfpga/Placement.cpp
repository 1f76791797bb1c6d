/*
 * Turns a block entry into its flash address by its mode: user mode rounds the caller's address up
 * to a whole sector, optimized mode puts the block at the first sector after the block one
 * position lower, and basic mode multiplies the position by the step. Each result passes through
 * Checked, so an address past 32 bits raises instead of wrapping.
 */
#include "Placement.h"

#include <limits>

#include "MyList.h"
#include "RuxExc.h"

namespace rux::flash {
namespace {

uint32_t Checked(uint64_t address) {
    // A wrapped address would land on, and destroy, a block near the start.
    if (address > std::numeric_limits<uint32_t>::max()) RUX_RAISE(RuxErr::FlashAddress);
    return static_cast<uint32_t>(address);
}

uint32_t Basic(int32_t position, uint32_t step) {
    // PlaceBlock has already rejected negative positions, so the cast is only a widening; the
    // multiply is done in 64 bits, so position 3 with step 0x100000 gives 0x300000 without any
    // 32-bit wraparound.
    return Checked(uint64_t(uint32_t(position)) * step);
}

}  // namespace

uint64_t RoundUpToSector(uint64_t value) {
    return (value + kFlashSectorSize - 1) / kFlashSectorSize * kFlashSectorSize;
}

uint32_t LastOffset(uint32_t byteCount) {
    // Even an empty block takes its sector.
    const uint64_t size = byteCount == 0 ? kFlashSectorSize : RoundUpToSector(byteCount);
    return static_cast<uint32_t>(size - 1);
}

uint32_t PlaceBlock(const FlashBlockEntry& entry, uint32_t positionStep, const CMyList& blocks) {
    if (entry.nAddrMode == AddrModeUser) return Checked(RoundUpToSector(entry.nAddress));
    if (entry.nPosition < 0) RUX_RAISE(RuxErr::FlashAddress);
    if (entry.nAddrMode == AddrModeOptimized) {
        if (entry.nPosition == 0) return 0;
        // The list is searched in table order for position - 1. Position 0 has already returned 0,
        // and when no such block is listed (a gap in the positions) the entry falls through to
        // basic placement.
        for (int i = 0; i < blocks.Count(); ++i) {
            const FlashBlockEntry* before = blocks.At(i);
            if (before->nPosition == entry.nPosition - 1)
                return Checked(RoundUpToSector(uint64_t{before->nAddress} + before->nLastOffset + 1));
        }
    }
    return Basic(entry.nPosition, positionStep);
}

}  // namespace rux::flash
