// Putting a table back after a table write was cut short: the journal hook that
// keeps the tables on the host, the table sector's condition, and the check and
// write-back of a saved table.
#include <span>

#include "FlashFpga.h"
#include "RuxExc.h"
#include "TableCheck.h"

namespace rux::flash {

void CFlashFpga::SetTableJournal(FlashTableJournalHook hook, void* context) {
    m_journal = hook;
    m_journalContext = context;
}

int CFlashFpga::TableState() {
    EnsureInitialised();
    return m_tableState;
}

int CFlashFpga::CheckSavedTable(const uint8_t* table, unsigned size) {
    EnsureInitialised();
    // Returns the number of entries (0 is possible) or -1. It is -1 when the flash is unreadable,
    // the pointer is null, the bytes do not parse, the sector count differs, or any one entry
    // fails BlockChecksOut.
    if (!m_readable || table == nullptr) return -1;
    const auto parsed = ParseTable({table, size});
    // A table from a device of another size describes another flash.
    if (!parsed || parsed->header.nSectorCount != m_geometry.sectorCount) return -1;
    for (const FlashBlockEntry& entry : parsed->entries)
        if (!BlockChecksOut(entry)) return -1;
    return static_cast<int>(parsed->entries.size());
}

int CFlashFpga::CheckListedBlock(int index) {
    EnsureInitialised();
    const FlashBlockEntry* entry = m_readable ? m_blocks.At(index) : nullptr;
    // -1 when the flash is unreadable or index lies beyond the list.
    if (entry == nullptr) return -1;
    return BlockDataState(*entry);
}

int CFlashFpga::RestoreSavedTable(const uint8_t* table, unsigned size) {
    // A rejected table returns 1 before the list is touched; 0 is returned only after WriteTable
    // completes.
    if (CheckSavedTable(table, size) < 0) return 1;
    // CheckSavedTable has just parsed these same bytes successfully, so this parse holds a value
    // and is used without a check.
    const auto parsed = ParseTable({table, size});
    m_blocks.Clear();
    for (const FlashBlockEntry& entry : parsed->entries) m_blocks.Append(entry);
    SetModuleType(static_cast<int>(parsed->header.nModuleType));
    try {
        WriteTable();
    } catch (const RUXExc& e) {
        RethrowCopy(e);
    }
    return 0;
}

}  // namespace rux::flash

namespace {

// dynamic_cast yields null both for a null handle and for an object of another type, so each C
// entry point below then does nothing or returns its failure value.
rux::flash::CFlashFpga* Engine(IFFlashFpga* engine) { return dynamic_cast<rux::flash::CFlashFpga*>(engine); }

}  // namespace

RUX_EXTERN_C void FlashFpgaSetTableJournal(IFFlashFpga* engine, FlashTableJournalHook hook, void* context) {
    if (auto* e = Engine(engine)) e->SetTableJournal(hook, context);
}

RUX_EXTERN_C int FlashFpgaGetTableState(IFFlashFpga* engine) {
    auto* e = Engine(engine);
    return e ? e->TableState() : kFlashTableUnreadable;
}

RUX_EXTERN_C int FlashFpgaCheckTable(IFFlashFpga* engine, const unsigned char* table, unsigned size) {
    auto* e = Engine(engine);
    return e ? e->CheckSavedTable(table, size) : -1;
}

RUX_EXTERN_C int FlashFpgaRestoreTable(IFFlashFpga* engine, const unsigned char* table, unsigned size) {
    auto* e = Engine(engine);
    return e ? e->RestoreSavedTable(table, size) : 1;
}

RUX_EXTERN_C int FlashFpgaCheckBlock(IFFlashFpga* engine, int index) {
    auto* e = Engine(engine);
    return e ? e->CheckListedBlock(index) : -1;
}
