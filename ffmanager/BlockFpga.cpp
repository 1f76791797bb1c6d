#include "BlockFpga.h"

void CBlockFpga::FromEntry(const FlashBlockEntry& e) {
    m_info = FlashBlockInfo{};
    m_info.nType = e.nType;
    m_info.nAddrMode = e.nAddrMode;
    m_info.nAddress = e.nAddress;
    m_info.nByteCount = e.nByteCount;
    m_info.nLastOffset = e.nLastOffset;
    m_info.nPosition = e.nPosition;
    m_info.nVerMajor = e.nVerMajor;
    m_info.nVerMinor = e.nVerMinor;
    m_info.stDate = e.stDate;
    // Entries read from a damaged flash may lack their terminators.
    rux::CopyFixedField(m_info.szComment, e.szComment);
    rux::CopyFixedField(m_info.szFileName, e.szFileName);
}

FlashBlockEntry CBlockFpga::ToEntry() const {
    FlashBlockEntry e{};
    e.nType = m_info.nType;
    e.nPosition = m_info.nPosition;
    e.nAddress = m_info.nAddress;
    e.nAddrMode = m_info.nAddrMode;
    e.nVerMajor = m_info.nVerMajor;
    e.nVerMinor = m_info.nVerMinor;
    rux::CopyFixedField(e.szComment, m_info.szComment);
    rux::CopyFixedField(e.szFileName, m_info.szFileName);
    return e;
}

bool CBlockFpga::SameStoredEntry(const FlashBlockEntry& entry) const {
    // The record has no padding (its layout is fixed field by field).
    return m_haveAsRead && std::memcmp(&m_asRead, &entry, sizeof entry) == 0;
}
