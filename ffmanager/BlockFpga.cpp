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
    char comment[sizeof e.szComment + 1] = {};
    std::memcpy(comment, e.szComment, sizeof e.szComment);
    char file[sizeof e.szFileName + 1] = {};
    std::memcpy(file, e.szFileName, sizeof e.szFileName);
    CopyText(m_info.szComment, comment);
    CopyText(m_info.szFileName, file);
}

FlashBlockEntry CBlockFpga::ToEntry() const {
    FlashBlockEntry e{};
    e.nType = m_info.nType;
    e.nPosition = m_info.nPosition;
    e.nAddress = m_info.nAddress;
    e.nAddrMode = m_info.nAddrMode;
    e.nVerMajor = m_info.nVerMajor;
    e.nVerMinor = m_info.nVerMinor;
    CopyText(e.szComment, m_info.szComment);
    CopyText(e.szFileName, m_info.szFileName);
    return e;
}
