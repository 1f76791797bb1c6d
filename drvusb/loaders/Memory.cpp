/*
 * Keeps the free blocks of a module type's memory as a list and carves reservations and aligned
 * allocations out of it. Reserve cuts a range out of the one block holding it, splitting the block
 * when the range lies inside. AllocateAligned takes from the top of the first block that fits.
 */
#include "Memory.h"

#include "RuxExc.h"

namespace {
constexpr uint32_t kNotPlaced = 0x30005;
constexpr uint32_t kUnknownType = 0x30008;
}  // namespace

CMemory::CMemory(const char* moduleType) {
    // Without the open function the map stays empty, and nothing is raised here.
    m_tim = m_load.RuxTimInfoOpen ? m_load.RuxTimInfoOpen(0) : nullptr;
    if (!m_tim) return;
    IFTimModule* module = moduleType ? m_tim->GetModuleByName(moduleType) : nullptr;
    if (!module) {
        m_load.RuxTimInfoClose(m_tim);
        m_tim = nullptr;
        RUX_RAISE(kUnknownType);
    }
    TIMRec record{};
    for (int n = 0; module->GetRecord("Memory", &record, n) == 0; ++n)
        m_blocks.push_front(Block{record.nStart, record.nLength});
}

CMemory::~CMemory() {
    if (m_tim) m_load.RuxTimInfoClose(m_tim);
}

void CMemory::Reserve(uint32_t start, uint32_t length) {
    if (length == 0) return;
    const uint64_t end = static_cast<uint64_t>(start) + length;
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        const uint64_t blockEnd = static_cast<uint64_t>(it->start) + it->length;
        // Only a block holding the whole range is used; a range spanning two blocks falls through
        // to 0x30005.
        if (it->start > start || blockEnd < end) continue;
        if (start == it->start) {
            it->start += length;
            it->length -= length;
        } else if (end == blockEnd) {
            it->length -= length;
        } else {
            Block after{static_cast<uint32_t>(end), static_cast<uint32_t>(blockEnd - end)};
            it->length = start - it->start;
            m_blocks.insert(std::next(it), after);
        }
        return;
    }
    RUX_RAISE(kNotPlaced);
}

bool CMemory::AllocateAligned(uint32_t size, uint32_t align, uint32_t* start) {
    for (Block& b : m_blocks) {
        if (b.length < size) continue;
        // The top place is rounded down. For block 0x1000+0x3000, size 0x1020 and align 32, the
        // place is 0x2FE0, and the block shrinks to 0x1FE0.
        const uint32_t place = (b.start + b.length - size) / align * align;
        // Rounding down can land below the block's start when the block is barely larger than
        // size; the next block is tried then.
        if (place < b.start) continue;
        *start = place;
        b.length = place - b.start;
        return true;
    }
    return false;
}
