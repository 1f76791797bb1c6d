// The operations a CFlash runs on its worker thread: reading the flash
// information, module selection, commit with reconfiguration, and the erases.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "Flash.h"
#include "IFHwUsb.h"
#include "MessageService.h"
#include "RegEdit.h"
#include "RuxDrv.h"
#include "RuxExc.h"
#include "RuxTimInfoLoad.h"
#include "TimExc.h"

namespace {

constexpr const char* kUnit = "Flash";
constexpr const char* kRevert = "Flash contents inconcistent. Reverting to default";

// Modules whose FPGA the carrier can configure from the module flash.
constexpr const char* kReconfigurable[] = {"RUX402", "RUX412", "RUX400", "RUX459", "RUX200", "RUX205"};

// A table never holds more entries than fit in its sector after the header;
// a damaged count must not turn into billions of look-ups.
constexpr uint32_t kMaxEntries = (kFlashSectorSize - sizeof(FlashTableHeader)) / sizeof(FlashBlockEntry);

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int CFlash::TimInt(IFTimModule* module, const char* key) {
    try {
        return module->GetInt(key, 0);
    } catch (const except_int_not_found&) {
        CEXC_RAISE(0x10013, kUnit, "Could not find integer value '%s' in TIM file", key);
    }
}


void CFlash::RevertToDefault() {
    Status(kRevert);
    m_blocks.clear();
    Changed();
}

void CFlash::ClearReconfigure() {
    for (auto& b : m_blocks) b->m_reconfigure = false;
}

// ---------------------------------------------------------------- read

int CFlash::OpReadFlashInfo() {
    rux::Lock lock(m_lock);
    if (!m_tim) {
        m_tim = m_timLoad->RuxTimInfoOpen ? m_timLoad->RuxTimInfoOpen(m_timInfoArg) : nullptr;
        if (!m_tim) CEXC_RAISE(0x10012, kUnit);
    }
    Status("Reading info from flash ...");

    FlashTableHeader header{};
    bool haveHeader = false;
    if (m_engine) {
        auto session = Session();
        try {
            m_engine->GetSectorSize(&m_sectorSize);
            m_engine->GetSectorCount(&m_sectorCount);
            m_engine->GetHeader(&header);
            haveHeader = true;
            if (OfferTableRecovery()) m_engine->GetHeader(&header);
        } catch (const RUXExc& e) {
            // Kept for the program, which says why the flash could not be read.
            SetLastError(e.nError, e.szMessage, __LINE__);
        }
    } else {
        SetLastError(0, "the module's flash cannot be reached", __LINE__);
    }
    if (!haveHeader) {
        m_flashState = kFlashStateNoTable;
        Message(kFlashMsgNoHeader, 0);
        m_flashEntryCount = 0;
        m_flashModuleType = 0;
        return kFlashResultDone;
    }
    if (header.nMagic == kFlashTableMagic) {
        m_flashEntryCount = header.nEntryCount;
        m_flashModuleType = header.nModuleType;
        if (m_tim->GetModuleByType(static_cast<int>(header.nModuleType))) {
            m_flashState = kFlashStateValid;
            Message(kFlashMsgModuleType, header.nModuleType);
        }
    } else {
        m_flashState = kFlashStateNoTable;
        Message(kFlashMsgNoTable, 0);
        m_flashEntryCount = 0;
        m_flashModuleType = 0;
    }
    return kFlashResultDone;
}

// ---------------------------------------------------------------- select

int CFlash::OpSelectModule() {
    rux::Lock lock(m_lock);
    if (!m_tim) CEXC_RAISE(0x10012, kUnit);
    IFTimModule* module = m_tim->GetModuleByName(m_requestedModule.c_str());
    if (module) {
        const int type = TimInt(module, "TimType");
        Status("Analysing flash ...");
        if (m_flashModuleType == 0) {
            m_headerPending = true;
            Message(kFlashMsgModuleType, type);
        } else if (m_flashModuleType != static_cast<uint32_t>(type)) {
            if (Ask(kFlashAskModuleType, m_flashModuleType) != 0) {
                m_headerPending = false;
                return kFlashResultCancelled;
            }
            m_headerPending = true;
            Message(kFlashMsgModuleType, type);
        }

        auto data = std::make_unique<TimData>();
        data->nType = type;
        data->nFlashBase = static_cast<uint32_t>(TimInt(module, "Flash_Addr")) +
                           static_cast<uint32_t>(TimInt(module, "Flash_Offset"));
        try {
            data->nBitOffset = static_cast<uint32_t>(module->GetInt("Bit_Offset", 0));
        } catch (const except_int_not_found&) {
            data->nBitOffset = kFlashDefaultPositionStep;
        }
        rux::CopyFixedText(data->szName, module->GetName());
        data->nSectorCount = m_sectorCount;
        data->nSectorSize = m_sectorSize;
        m_timData = std::move(data);
        if (m_engine) {
            auto session = Session();
            m_engine->SetPositionStep(static_cast<int>(m_timData->nBitOffset));
        }
    }

    if (m_flashEntryCount != 0)
        LoadBlocks(static_cast<int>(std::min(m_flashEntryCount, kMaxEntries)));
    else
        RevertToDefault();
    return kFlashResultDone;
}

void CFlash::LoadBlocks(int count) {
    m_blocks.clear();
    if (m_engine) {
        auto session = Session();
        // Each block's data is read back once and compared with its checksum, so
        // that a block a cut left half erased is shown as damaged, not as sound.
        if (count > 0) Status("Checking the blocks in the flash ...");
        for (int i = 0; i < count; ++i) {
            FlashBlockEntry entry{};
            try {
                m_engine->GetBlock(i, &entry);
            } catch (const RUXExc&) {
                continue;
            }
            if (entry.nMagic != kFlashEntryMagic) continue;
            auto block = std::make_unique<CBlockFpga>(this);
            block->FromEntry(entry);
            if (FlashFpgaCheckBlock(m_engine, i) == 0) block->m_info.nFlags |= kFlashBlockDamaged;
            block->m_stored = true;
            block->m_haveAsRead = true;
            block->m_asRead = entry;
            m_blocks.push_back(std::move(block));
        }
    }
    Renumber();
    Changed();
}

// ---------------------------------------------------------------- commit

// The engine's table index of a stored block, found by its entry as it was read
// from the flash (edits change the block's fields, never that); -1 when the
// engine no longer holds it.
int CFlash::FindEngineIndex(const CBlockFpga& block) {
    for (int i = 0; i < static_cast<int>(kMaxEntries); ++i) {
        FlashBlockEntry entry{};
        try {
            m_engine->GetBlock(i, &entry);
        } catch (const RUXExc&) {
            return -1;
        }
        if (block.SameStoredEntry(entry)) return i;
    }
    return -1;
}

bool CFlash::OfferTableRecovery() {
    if (!m_engine || !m_journal) return false;
    const int state = FlashFpgaGetTableState(m_engine);
    if (state != kFlashTableMissing && state != kFlashTableDamaged) return false;
    // Newest first: the table a write was about to put in place before the one
    // standing before it, whichever program wrote them.
    for (const rux::SavedTable& saved : rux::TableJournal::NewestFirst({m_journal.get()})) {
        const std::vector<uint8_t>* table = &saved.bytes;
        // Every block's data is read back for its checksum: that takes a while.
        Status("Checking the saved flash table ...");
        const int blocks = FlashFpgaCheckTable(m_engine, table->data(), static_cast<unsigned>(table->size()));
        if (blocks <= 0) continue;
        if (Ask(kFlashAskRestoreTable, blocks) == 0) return false;
        Status("Restoring the flash table ...");
        try {
            return FlashFpgaRestoreTable(m_engine, table->data(), static_cast<unsigned>(table->size())) == 0;
        } catch (const RUXExc& e) {
            EngineError("Restore Table", e);
            return false;
        }
    }
    return false;
}

std::vector<std::unique_ptr<CBlockFpga>> CFlash::TakePending() {
    std::vector<std::unique_ptr<CBlockFpga>> pending;
    for (auto& b : m_blocks)
        if (b->m_modified) pending.push_back(std::move(b));
    std::erase(m_blocks, nullptr);
    Renumber();
    return pending;
}

void CFlash::RestorePending(std::vector<std::unique_ptr<CBlockFpga>> pending) {
    for (auto& p : pending) {
        auto stored = std::find_if(m_blocks.begin(), m_blocks.end(),
                                   [&](const auto& b) { return p->m_haveAsRead && p->SameStoredEntry(b->m_asRead); });
        if (stored != m_blocks.end()) {
            // Still in the flash as it was read: the change to it is still to be made.
            CBlockFpga& b = **stored;
            if (p->m_deleted) b.m_deleted = true;
            else b.m_info = p->m_info;
            b.m_modified = true;
            b.m_reconfigure = p->m_reconfigure;
        } else if (!p->m_deleted) {
            p->m_stored = false;
            p->m_haveAsRead = false;
            m_blocks.push_back(std::move(p));
        }
    }
    Renumber();
}

int CFlash::OpCommit() {
    rux::Lock lock(m_lock);
    if (!m_timData) {
        Changed();
        return kFlashResultDone;
    }
    Status("Commiting data to flash ...");
    Progress(0, 0);
    m_modifiedCount = static_cast<int>(
        std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto& b) { return b->m_modified; }));
    Status("Writing to flash ...");
    const int type = m_timData->nType;
    // Program stores the selected type with each block; a commit that programs
    // nothing must write it itself, or a pending type change is lost.
    bool typeWritten = false;

    if (m_modifiedCount > 0) {
        m_committedCount = 0;
        for (std::size_t i = 0; i < m_blocks.size();) {
            CBlockFpga& block = *m_blocks[i];
            if (block.m_deleted) {
                // A block never stored has nothing in the flash to erase; writing
                // it would put back what the user chose to overwrite.
                bool erased = !block.m_stored || !m_engine;
                if (!erased) {
                    auto session = Session();
                    try {
                        const int index = FindEngineIndex(block);
                        if (index >= 0) {
                            m_engine->EraseBitstream(index);
                            erased = true;
                        } else {
                            char text[200];
                            std::snprintf(text, sizeof text,
                                          "EraseBitstream: the block at 0x%X (ID %d) is no longer in the flash table",
                                          block.m_asRead.nAddress, block.m_asRead.nPosition);
                            OperationError(text);
                        }
                    } catch (const RUXExc& e) {
                        EngineError("EraseBitstream", e);
                    }
                }
                ++m_committedCount;
                if (erased) {
                    RemoveAt(i);
                    continue;
                }
                ++i;  // stays pending
                continue;
            }
            if (!block.m_modified) {
                ++i;
                continue;
            }
            FlashBlockEntry entry = block.ToEntry();
            bool programmed = !m_engine;
            if (m_engine) {
                auto session = Session();
                try {
                    m_engine->Program(&entry, type);
                    typeWritten = true;
                    programmed = true;
                } catch (const RUXExc& e) {
                    EngineError("Program", e);
                }
            }
            if (programmed) {
                block.m_modified = false;
                block.m_stored = true;
            }
            ++m_committedCount;
            ++i;
        }
    }
    if (m_headerPending && !typeWritten && m_engine) {
        auto session = Session();
        try {
            m_engine->UpdateHeader(type);
        } catch (const RUXExc& e) {
            EngineError("Update Header", e);
        }
    }

    auto reconf = std::find_if(m_blocks.begin(), m_blocks.end(), [](const auto& b) { return b->m_reconfigure; });
    if (reconf != m_blocks.end()) {
        Status("Reconfiguring the FPGA...");
        Reconfigure((*reconf)->m_info.nAddress >> 23);
    }

    m_modifiedCount = 0;
    m_committedCount = 0;
    m_headerPending = false;
    m_flashState = kFlashStateValid;

    FlashTableHeader header{};
    bool haveHeader = false;
    if (m_engine) {
        auto session = Session();
        try {
            // A table write cut short leaves the flash without a table; the one
            // kept before it is offered back at once.
            if (m_opErrors > 0) OfferTableRecovery();
            m_engine->GetHeader(&header);
            haveHeader = true;
        } catch (const RUXExc&) {
        }
    }
    if (haveHeader && header.nMagic == kFlashTableMagic) {
        m_flashModuleType = header.nModuleType;
        m_flashEntryCount = header.nEntryCount;
        auto pending = TakePending();
        LoadBlocks(static_cast<int>(std::min(m_flashEntryCount, kMaxEntries)));
        RestorePending(std::move(pending));
        Changed();
    } else {
        Changed();
    }
    // The write run learns that this module failed before it hears it finished.
    const int pending = static_cast<int>(
        std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto& b) { return b->m_modified; }));
    const int result = Finish("Commit", pending);
    Message(kFlashMsgCommitted, 0);
    return result;
}

void CFlash::Reconfigure(unsigned image) {
    m_host->DriverStartScan();
    Sleep(5);
    for (char* c = m_timData->szName; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    bool listed = std::any_of(std::begin(kReconfigurable), std::end(kReconfigurable),
                              [&](const char* name) { return std::strstr(m_timData->szName, name) != nullptr; });
    if (listed) {
        if (!m_hwOn.load()) {
            ClearReconfigure();
            rux::ShowMessage("OFF", nullptr, rux::MB_OK);
            // The driver's status reports stay held back until the scan is stopped.
            m_host->DriverStopScan();
            return;
        }
        Progress(1, 1);
        // A USB carrier has no configuration registers: nothing is written there
        // and nothing is waited for.
        if (m_boardRef.bus == 0) {
            if (m_boardRef.board && image < 4) {
                auto* board = static_cast<IFRuxBoard*>(m_boardRef.board);
                try {
                    board->WriteRegister(kRuxRegionConfig, kRuxRegImage, image & 7);
                    board->WriteRegister(kRuxRegionConfig, kRuxRegControl, kRuxControlConfigure);
                } catch (const RUXExc& e) {
                    EngineError("Reconfigure", e);
                }
            }
            Sleep(2000);
        }
        Progress(100, 100);
    }
    ClearReconfigure();
    m_host->DriverStopScan();
}

// ---------------------------------------------------------------- erase

// The registry value "Test" repeats an erase for burn-in runs; closing the
// manager ends the repetition.
bool CFlash::RepeatForTest() {
    uint32_t test = 0;
    if (!m_reg || m_reg->ReadDword("Test", &test) != 0) return false;
    return test != 0 && !m_evQuit.IsSet();
}

int CFlash::OpEraseAll() {
    do {
        rux::Lock lock(m_lock);
        if (!m_timData) CEXC_RAISE(8, kUnit);
        Status("Erasing the flash ...");
        if (m_engine) {
            auto session = Session();
            try {
                m_engine->Erase();
            } catch (const RUXExc& e) {
                EngineError("Erase", e);
            }
        }
        RevertToDefault();
        Changed();
    } while (RepeatForTest());
    return Finish("Erase");
}

int CFlash::OpSafeErase() {
    do {
        rux::Lock lock(m_lock);
        if (!m_timData) CEXC_RAISE(8, kUnit);
        const uint64_t device = static_cast<uint64_t>(m_timData->nSectorSize) * m_timData->nSectorCount;
        const uint32_t from = m_timData->nBitOffset;
        if (from >= device) CEXC_RAISE(7, kUnit, "Bit offset 0x%X lies beyond the flash", from);
        Status("Erasing the flash ...");
        if (m_engine) {
            auto session = Session();
            try {
                m_engine->EraseRegion(from, static_cast<unsigned>(device - from), m_timData->nType);
            } catch (const RUXExc& e) {
                EngineError("EraseRegion", e);
            }
        }
        std::size_t keep = (!m_blocks.empty() && m_blocks[0]->m_info.nAddress == 0) ? 1 : 0;
        while (m_blocks.size() > keep) RemoveAt(m_blocks.size() - 1);
        Changed();
    } while (RepeatForTest());
    return Finish("Safe erase");
}
