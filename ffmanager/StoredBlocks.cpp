// The stored blocks' entries and their read-back check, for programs that bring
// a flash to described contents and must know what it holds now.
#include <optional>

#include "FFManagerBlocks.h"
#include "Flash.h"
#include "RuxExc.h"

namespace {
// As long as an edit waits for an operation of its carrier.
constexpr int kEngineWaitMs = 3000;
}  // namespace

bool CFlash::GetStoredEntry(int index, FlashBlockEntry* entry) {
    rux::Lock lock(m_lock);
    if (!entry || index < 0 || static_cast<std::size_t>(index) >= m_blocks.size()) return false;
    const CBlockFpga& block = *m_blocks[static_cast<std::size_t>(index)];
    if (!block.m_stored || !block.m_haveAsRead) return false;
    *entry = block.m_asRead;
    return true;
}

int CFlash::CheckStoredBlock(int index) {
    if (!m_engine) return -1;
    // The engine before this flash's lock, the order the worker keeps.
    ffm::EngineSession session(&m_boardRef, m_engine, &EngineProgress, this, kEngineWaitMs);
    if (!session.Acquired()) return -1;
    rux::Lock lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_blocks.size()) return -1;
    const CBlockFpga& block = *m_blocks[static_cast<std::size_t>(index)];
    if (!block.m_stored || !block.m_haveAsRead) return -1;
    // The engine's table may list the blocks in another order than this list.
    const int engineIndex = FindEngineIndex(block);
    if (engineIndex < 0) return -1;
    try {
        return FlashFpgaCheckBlock(m_engine, engineIndex);
    } catch (const RUXExc&) {
        return -1;
    }
}

RUX_EXTERN_C int RuxFFManagerGetStoredEntry(IFFlash* flash, int index, FlashBlockEntry* entry) {
    auto* f = dynamic_cast<CFlash*>(flash);
    return f && f->GetStoredEntry(index, entry) ? 0 : 1;
}

RUX_EXTERN_C int RuxFFManagerCheckStoredBlock(IFFlash* flash, int index) {
    auto* f = dynamic_cast<CFlash*>(flash);
    return f ? f->CheckStoredBlock(index) : -1;
}
