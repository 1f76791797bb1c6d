// Where a block goes in the flash: basic (position x step), optimized (right after
// the block one position lower) or user (the caller's address), always in whole
// sectors for the space it takes.
#pragma once

#include <cstdint>

#include "FlashTable.h"

namespace rux::flash {

class CMyList;

// Size in flash minus one: the byte count rounded up to whole sectors, minus 1.
uint32_t LastOffset(uint32_t byteCount);
uint64_t RoundUpToSector(uint64_t value);

// The address for entry (its position, mode and, in user mode, its address).
// Raises 0xF0008 for a negative position outside user mode and for an address
// beyond the 32-bit flash bus.
uint32_t PlaceBlock(const FlashBlockEntry& entry, uint32_t positionStep, const CMyList& blocks);

}  // namespace rux::flash
