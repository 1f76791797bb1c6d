// One block of a module flash as the manager edits it, and the selected module.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "FixedText.h"
#include "FlashTable.h"
#include "IFFlash.h"

class CFlash;

class CBlockFpga {
public:
    explicit CBlockFpga(CFlash* owner) : m_owner(owner) {}
    virtual ~CBlockFpga() = default;

    void FromEntry(const FlashBlockEntry& entry);
    // The entry the engine stores; magic, checksum and byte count are the engine's.
    FlashBlockEntry ToEntry() const;

    uint32_t FirstByte() const { return m_info.nAddress; }
    uint32_t LastByte() const { return m_info.nAddress + m_info.nLastOffset; }

    // The block's table entry as read from the flash, never changed by edits: a
    // stored block is found in the flash by this, not by its (edited) fields.
    bool SameStoredEntry(const FlashBlockEntry& entry) const;

    int m_index = 0;
    CFlash* m_owner;
    FlashBlockInfo m_info{};
    bool m_modified = false;
    bool m_deleted = false;     // erased from the flash at the next commit
    bool m_stored = false;      // present in the flash
    bool m_reconfigure = false; // configure the FPGA from this block after the next commit
    bool m_haveAsRead = false;
    FlashBlockEntry m_asRead{};
};

// The module type chosen for this flash, from its module description.
struct TimData {
    uint32_t nFlashBase = 0;      // Flash_Addr + Flash_Offset; kept for the record
    int nSectorCount = 0;
    int nSectorSize = 0;
    uint32_t nBitOffset = kFlashDefaultPositionStep;
    int nType = 0;
    char szName[64] = {};
};
