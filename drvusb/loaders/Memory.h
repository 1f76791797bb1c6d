// The free memory of a module type, from the "Memory" records of its
// description: sections are reserved in it and the boot loader is placed in it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "RuxTimInfoLoad.h"

class CMemory {
public:
    struct Block {
        uint32_t start;
        uint32_t length;
    };

    // Raises 0x80002 when RuxTimInfo.dll is missing and 0x30008 for an unknown
    // type; an information object that cannot be opened leaves the map empty.
    explicit CMemory(const char* moduleType);
    virtual ~CMemory();
    CMemory(const CMemory&) = delete;
    CMemory& operator=(const CMemory&) = delete;

    // Raises 0x30005 when no block holds [start, start + length).
    void Reserve(uint32_t start, uint32_t length);
    // The highest `align`-aligned place for `size` bytes in the first block that has
    // one; the block keeps what lies below it. False when none has.
    bool AllocateAligned(uint32_t size, uint32_t align, uint32_t* start);
    // Newest record first.
    const std::list<Block>& Blocks() const { return m_blocks; }

private:
    CRuxTimInfoLoad m_load;
    IFTimInfo* m_tim = nullptr;
    std::list<Block> m_blocks;
};
