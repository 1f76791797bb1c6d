/*
 * Manages one board over one carrier link. Partition count, lookup, description, programming,
 * verification, reading and erasing go through a flash engine opened on a carrier port. Switching
 * partitions writes a switch command through the flash port or uses PCI configuration registers.
 * Most calls check the engine and link, then call Enter before touching the flash. Engine
 * exceptions are recorded through Record and answered with the Exception result, which
 * GetErrorText turns into text. Engine progress reaches the caller's callback through Forward and
 * Notify.
 */
#include "BoardManager.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "BoardClock.h"
#include "BoardError.h"
#include "Crc.h"
#include "FixedText.h"
#include "RuxDevConLoad.h"
#include "StoredForm.h"
#include "SystemManager.h"

namespace rux::board {

namespace {

namespace R = RuxBoardResult;

// Device id given to the device-control library to disable and then enable the PCI carrier, so
// that it restarts with the switched image.
constexpr const char* kCarrierHardwareId = "PCI\\VEN_4144&DEV_0010&SUBSYS_00000105";
// The partition number is ORed into this address for the switch command: partition 2 writes 0xF0
// to 0x40000002.
constexpr uint32_t kPartitionSwitch = 0x40000000;
constexpr uint32_t kPartitionSwitchValue = 0xF0;
constexpr unsigned kPartitionCount = 4;
// From this carrier version on, the active partition in the version word is trusted, and types 16
// and 109 get the switch command and a restart.
constexpr uint32_t kFirstSwitchingVersion = 3;
constexpr int kTypePciRestart = 16;  // switched by the command, then restarted
constexpr int kTypeUsbSwitching = 109;
constexpr int kSwitchableTypes[] = {9, 11, 13, 14, 16, 106, 107, 109, 111};
constexpr unsigned kScanSettleMs = 5;
constexpr unsigned kSwitchSettleMs = 1000;
constexpr unsigned kRestartMs = 2000;

// Indexed by the negated result code, so the order must follow RuxBoardResult from Ok (0) down to
// the code just above Exception.
const char* const kTexts[] = {
    "No error\n",
    "The active partition is unknown\n",
    "Access to the hardware is not possible\n",
    "The flash is corrupted\n",
    "The CRC is wrong\n",
    "There is no version information available\n",
    "Access to the flash is not possible\n",
    "The flash is empty\n",
    "The partition doesn't exist\n",
    "This operation doesn't support this board type\n",
};
constexpr const char* kExceptionFormat =
    "An exception has occured:\n\tMessage: %s\n\tFilename: %s\n\tLine number: %d\n\tError code: 0x%x\n";

// Offset of the first byte where the flash data and the file's stored form
// differ; the shorter one's length when one is the other's beginning.
uint32_t FirstDifference(const std::vector<unsigned char>& flash, const char* file) {
    // The first call, with no buffer, only fills in the stored form's size; a size of zero leaves
    // stored empty and the result 0.
    uint32_t size = 0;
    rux::flash::ReadStoredForm(file, nullptr, size);
    std::vector<uint8_t> stored(size);
    if (size > 0) rux::flash::ReadStoredForm(file, stored.data(), size);
    const size_t common = std::min(flash.size(), stored.size());
    // Only the common length is compared: a 10-byte flash block whose first 8 bytes match an
    // 8-byte stored form gives 8.
    const auto at = std::mismatch(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(common), stored.begin());
    return static_cast<uint32_t>(at.first - flash.begin());
}

void FillPartition(const FlashBlockEntry& e, PartitionInfo* out) {
    out->nPosition = e.nPosition;
    out->nCrc = e.nCrc;
    out->nVerMajor = e.nVerMajor;
    out->nVerMinor = e.nVerMinor;
    out->stDate = e.stDate;
    rux::CopyFixedField(out->szComment, e.szComment);
    rux::CopyFixedField(out->szFileName, e.szFileName);
}

}  // namespace

// If the error record or the version buffer cannot be allocated, a board exception is thrown
// instead of bad_alloc.
CBoardManager::CBoardManager(const SystemBoardRecord& record, const CarrierLink& link, CSystemManager* system)
    : m_link(link), m_bus(record.nBus), m_system(system), m_record(record) {
    try {
        m_lastError = std::make_unique<RuxBoardExc>(MakeBoardExc("", 0));
        m_version = std::make_unique<VersionInfo>();
    } catch (const std::bad_alloc&) {
        throw MakeBoardExc("Bad initialization", 0);
    }
    // The link and error record are made current before the carrier reset and forgotten again if
    // it throws, because a constructor that throws never runs the destructor.
    MakeCurrent(m_link, m_lastError.get());
    try {
        ResetCarrier(m_link);
    } catch (...) {
        ForgetCurrent(m_link, m_lastError.get());
        throw;
    }
    m_port.link = m_link;
    m_port.lastError = m_lastError.get();
    // m_port carries the link and error record to the carrier port; if the engine cannot be
    // opened, later flash calls return NoFlashAccess.
    m_engine = FlashFpgaOpenPort(&kCarrierPort, &m_port);
    if (m_engine && m_link.Present()) {
        MakeCurrent(m_link, m_lastError.get());
        m_engine->SetProgressCallback(&Forward, this);
    }
}

CBoardManager::~CBoardManager() {
    // Cleared first, so anything the engine still reports while closing stops at Notify.
    m_callback = nullptr;
    ForgetCurrent(m_link, m_lastError.get());
    if (m_engine) FlashFpgaClose(m_engine);
}

void CBoardManager::Enter() {
    MakeCurrent(m_link, m_lastError.get());
    ClearTransferFailure();
}

// The engine's exception becomes the current error record, readable through GetLastError and
// GetErrorText, and the caller gets Exception.
int CBoardManager::Record(const RUXExc& e) {
    RecordCurrent(MakeBoardExc(e));
    return R::Exception;
}

// Exception when the failed transfer raised one, otherwise NoHardware.
int CBoardManager::TransferFailure() const { return TransferRaised() ? R::Exception : R::NoHardware; }

int CBoardManager::GetPartitionCount() {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    try {
        FlashTableHeader header{};
        m_engine->GetHeader(&header);
        // A header without the table magic is answered with FlashCorrupted instead of a count.
        return header.nMagic == kFlashTableMagic ? static_cast<int>(header.nEntryCount) : R::FlashCorrupted;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

int CBoardManager::GetPartition(int index, PartitionInfo* out) {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    try {
        FlashBlockEntry entry{};
        m_engine->GetBlock(index, &entry);
        if (entry.nMagic != kFlashEntryMagic) return R::FlashCorrupted;
        if (out) FillPartition(entry, out);
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

int CBoardManager::FindPartition(int position) {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    try {
        // Stays -1 unless FindBlock sets it; SelectPartition treats any negative result as a
        // missing partition.
        int index = -1;
        m_engine->FindBlock(position, &index);
        return index;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

// Has no engine or link check and no try: only GetActivePartition calls it, inside its own try and
// after checking the engine. Success returns the partition number, not the table index.
int CBoardManager::DescribePartition(int partition, PartitionInfo* out) {
    int index = -1;
    m_engine->FindBlock(partition, &index);
    PartitionInfo info{};
    const int result = GetPartition(index, &info);
    if (result < 0) return result;
    if (out) *out = info;
    return partition;
}

int CBoardManager::GetActivePartition(PartitionInfo* out) {
    if (!m_engine) return R::NoFlashAccess;
    Enter();
    try {
        FlashTableHeader header{};
        m_engine->GetHeader(&header);
        // An empty table answers FlashEmpty before the version is read.
        if (header.nEntryCount == 0) return R::FlashEmpty;
        const VersionInfo* version = ReadVersion();
        if (!version) return R::NoVersion;
        // Version word 0x00020300 gives version 3 and active partition 2, so partition 2 is
        // described. Older carriers fall back to the partition set by the last successful
        // SelectPartition, and otherwise the active partition is unknown.
        if (version->nActivePartition < kPartitionCount && version->nVersion >= kFirstSwitchingVersion)
            return DescribePartition(static_cast<int>(version->nActivePartition), out);
        if (m_activePartition >= 0) return DescribePartition(m_activePartition, out);
        return R::UnknownActive;
    } catch (const RUXExc& e) {
        // Any exception is recorded but still answered as UnknownActive, not Exception.
        Record(e);
        return R::UnknownActive;
    }
}

int CBoardManager::SelectPartition(unsigned partition) {
    if (!m_link.Present()) return R::NoHardware;
    // Only partitions 0 to 3 are accepted, and the partition must have a block in the table;
    // FindPartition's own error codes are negative too and also end here.
    if (partition >= kPartitionCount || FindPartition(static_cast<int>(partition)) < 0) return R::NoSuchPartition;
    bool supported = false;
    for (int type : kSwitchableTypes) supported = supported || m_record.nBoardType == type;
    if (!supported) return R::BoardTypeNotSupported;

    if (m_system->UsesPciDriver()) m_system->StartScan();
    Sleep(kScanSettleMs);
    Notify(1);
    const int result = SwitchPartition(partition);
    // Only a successful switch waits for the restart, is remembered for GetActivePartition on
    // older carriers, and reports 100.
    if (result == R::Ok) {
        Sleep(kRestartMs);
        m_activePartition = static_cast<int>(partition);
        Notify(100);
    }
    // Status reports of the PCI driver resume whatever happened.
    if (m_system->UsesPciDriver()) m_system->StopScan();
    return result;
}

int CBoardManager::SwitchPartition(unsigned partition) {
    Enter();
    const VersionInfo* version = ReadVersion();
    // Without a readable version the carrier counts as version 0, so only a USB link gets the
    // command.
    const uint32_t carrierVersion = version ? version->nVersion : 0;
    const int type = m_record.nBoardType;
    // Carriers that understand the switch command get it over the flash port; the
    // others are switched by reconfiguring from the partition's image: through the
    // configuration registers on PCI, and on USB (which has no registers) by the
    // same switch command, which a USB carrier's controller passes to its FPGA.
    const bool command = ((type == kTypePciRestart || type == kTypeUsbSwitching) &&
                          carrierVersion >= kFirstSwitchingVersion) ||
                         m_link.usb != nullptr;
    try {
        if (command) {
            Enter();
            AddressValue pair{kPartitionSwitch | partition, kPartitionSwitchValue};
            // The byte count is the size of one pair; any non-zero return is a transfer failure.
            if (WriteFlash(&pair, sizeof pair) != 0) return TransferFailure();
        } else {
            // The image register takes the low three bits of the partition, then the control
            // register starts configuration; if either write fails the result is NoHardware.
            if (m_link.pci->WriteRegister(kRuxRegionConfig, kRuxRegImage, partition & 7) != 0 ||
                m_link.pci->WriteRegister(kRuxRegionConfig, kRuxRegControl, kRuxControlConfigure) != 0)
                return R::NoHardware;
        }
        // The wait and restart apply only to types 16 and 109 on switching firmware. Type 109 only
        // waits, and a missing device-control library skips the restart without an error.
        if ((type == kTypePciRestart || type == kTypeUsbSwitching) && carrierVersion >= kFirstSwitchingVersion) {
            Sleep(kSwitchSettleMs);
            // The PCI carrier comes back with the new image only after a restart.
            CRuxDevConLoad devconLibrary;
            IFDevCon* devcon = devconLibrary.RuxDevConOpen();
            if (devcon && type == kTypePciRestart) {
                devcon->Disable(kCarrierHardwareId);
                devcon->Enable(kCarrierHardwareId);
            }
            if (devcon) devconLibrary.RuxDevConClose(devcon);
        }
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

// Only position, versions, comment and file name come from info; type, address and address mode
// are fixed, and the rest stays zero.
int CBoardManager::ProgramPartition(PartitionInfo info) {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    FlashBlockEntry entry{};
    entry.nType = 0;
    entry.nPosition = info.nPosition;
    entry.nAddress = 0;
    entry.nAddrMode = AddrModeBasic;
    entry.nVerMajor = info.nVerMajor;
    entry.nVerMinor = info.nVerMinor;
    rux::CopyFixedField(entry.szComment, info.szComment);
    rux::CopyFixedField(entry.szFileName, info.szFileName);
    try {
        m_engine->Program(&entry, 0);
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

int CBoardManager::FetchBlock(int position, FlashBlockEntry* entry) {
    try {
        int index = -1;
        m_engine->FindBlock(position, &index);
        m_engine->GetBlock(index, entry);
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

int CBoardManager::ReadBlockData(const FlashBlockEntry& entry, unsigned char* buffer, bool progress) {
    const uint32_t total = entry.nByteCount;
    // About a hundred pieces, so that progress moves in whole percents.
    const uint32_t piece = total / 100 + 1;
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = std::min(piece, total - done);
        Enter();
        // Enter runs for each piece, so a failure is judged by this piece's transfer alone.
        if (ReadFlash(entry.nAddress + done, buffer + done, static_cast<int>(n)) != 0) return TransferFailure();
        done += n;
        // The 64-bit product keeps done × 100 from overflowing for blocks over about 42 MB.
        if (progress) Notify(static_cast<int>(uint64_t{done} * 100 / total));
    }
    return R::Ok;
}

int CBoardManager::VerifyPartition(int position, const char* file) { return VerifyAt(position, file, nullptr); }

// Reads the whole block with progress, computes its CRC and compares it with the CRC the engine
// gives for the file.
int CBoardManager::VerifyAt(int position, const char* file, unsigned* firstDifference) {
    if (!m_engine) return R::NoFlashAccess;
    Enter();
    FlashBlockEntry entry{};
    if (int result = FetchBlock(position, &entry); result != R::Ok) return result;
    std::vector<unsigned char> data;
    try {
        data.resize(entry.nByteCount);
    } catch (const std::bad_alloc&) {
        // A block too large to hold in memory is reported as a wrong CRC.
        return R::WrongCrc;
    }
    if (int result = ReadBlockData(entry, data.data(), true); result != R::Ok) return result;
    CCrc crc;
    const uint32_t flashCrc = crc.Compute(data.data(), static_cast<int>(data.size()));
    uint32_t fileCrc = 0;
    try {
        fileCrc = m_engine->GetFileCrc(file);
    } catch (const RUXExc& e) {
        return Record(e);
    }
    Notify(100);
    if (flashCrc == fileCrc) return R::Ok;
    // The first difference is searched only on a mismatch and only when asked. It is a flash
    // address, the block's start plus the offset, and falls back to the start when memory runs
    // out.
    if (firstDifference) {
        try {
            *firstDifference = entry.nAddress + FirstDifference(data, file);
        } catch (const RUXExc& e) {
            return Record(e);
        } catch (const std::bad_alloc&) {
            *firstDifference = entry.nAddress;
        }
    }
    return R::WrongCrc;
}

int CBoardManager::ReadPartition(int position, unsigned char* buffer, unsigned capacity, unsigned* address,
                                 unsigned* byteCount) {
    if (!m_engine) return R::NoFlashAccess;
    Enter();
    FlashBlockEntry entry{};
    if (int result = FetchBlock(position, &entry); result != R::Ok) return result;
    if (address) *address = entry.nAddress;
    if (byteCount) *byteCount = entry.nByteCount;
    // Address and size are filled in first, so a call with no buffer returns 1 and tells the
    // caller how large a buffer to pass.
    if (!buffer || capacity < entry.nByteCount) return 1;
    return ReadBlockData(entry, buffer, false);
}

int CBoardManager::ErasePartition(int position) {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    try {
        int index = -1;
        m_engine->FindBlock(position, &index);
        m_engine->EraseBitstream(index);
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

int CBoardManager::EraseFlash() {
    if (!m_engine) return R::NoFlashAccess;
    if (!m_link.Present()) return R::NoHardware;
    Enter();
    try {
        m_engine->Erase();
        return R::Ok;
    } catch (const RUXExc& e) {
        return Record(e);
    }
}

void CBoardManager::SetCallback(RuxBoardCallback callback, int user) {
    m_callback = callback;
    m_user = user;
}

RuxBoardCallback CBoardManager::GetCallback(int* user) {
    if (user) *user = m_user;
    return m_callback;
}

RuxBoardExc* CBoardManager::GetLastError() { return CurrentLastError(); }

// Answers 0 when there is no engine or when the engine throws, and records the error in the second
// case.
uint32_t CBoardManager::GetFileCrc(const char* file) {
    if (!m_engine) return 0;
    Enter();
    try {
        return m_engine->GetFileCrc(file);
    } catch (const RUXExc& e) {
        Record(e);
        return 0;
    }
}

// Decodes the version word: bits 8–15 are the version, bits 0–7 the revision and bits 16–18 the
// active partition. The returned pointer is into the manager's own record, which the next read
// overwrites.
VersionInfo* CBoardManager::ReadVersion() {
    MakeCurrent(m_link, m_lastError.get());
    try {
        uint32_t word = 0;
        if (!ReadVersionWord(&word)) return nullptr;
        m_version->nVersion = word >> 8 & 0xFF;
        m_version->nRevision = word & 0xFF;
        m_version->nActivePartition = word >> 16 & 7;
        return m_version.get();
    } catch (const RUXExc& e) {
        Record(e);
        return nullptr;
    }
}

const char* CBoardManager::GetErrorText(int code) {
    if (code == R::Exception) {
        const RuxBoardExc& e = CurrentLastError() ? *CurrentLastError() : *m_lastError;
        const std::string message = rux::FixedText(e.szMessage, sizeof e.szMessage);
        const std::string file = rux::FixedText(e.szFile, sizeof e.szFile);
        // The text is rebuilt in this manager's own buffer: nothing for the caller to free.
        const int length = std::snprintf(nullptr, 0, kExceptionFormat, message.c_str(), file.c_str(), e.nLine, e.nCode);
        // The first snprintf only measures; the buffer then gets room for the terminator, and the
        // resize drops the terminator from the string's length.
        m_errorText.assign(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(m_errorText.data(), m_errorText.size(), kExceptionFormat, message.c_str(), file.c_str(),
                      e.nLine, e.nCode);
        m_errorText.resize(static_cast<size_t>(length));
        // Valid until GetErrorText builds another exception text on this manager.
        return m_errorText.c_str();
    }
    // Codes from 0 down to just above Exception have table texts; positive codes and anything
    // below get the unknown text.
    if (code <= 0 && code > R::Exception) return kTexts[-code];
    return "Unknown error\n";
}

void CBoardManager::Notify(int value) {
    if (m_callback) m_callback(value, m_user);
}

int CBoardManager::Forward(int kind, int value, int /*total*/, void* context) {
    // Only progress goes to the caller; the engine's questions (may a block be
    // erased?) are refused, so a partition is erased before it is programmed again.
    if (kind == 0) static_cast<CBoardManager*>(context)->Notify(value);
    return 0;
}

}  // namespace rux::board

RUX_EXTERN_C int RuxBoardVerifyPartitionAt(RuxBoardManager::IFRuxBoard* board, int position, const char* file,
                                           unsigned* firstDifference) {
    if (!board) return RuxBoardResult::NoHardware;
    return static_cast<rux::board::CBoardManager*>(board)->VerifyAt(position, file, firstDifference);
}

RUX_EXTERN_C int RuxBoardReadPartition(RuxBoardManager::IFRuxBoard* board, int position, unsigned char* buffer,
                                       unsigned capacity, unsigned* address, unsigned* byteCount) {
    if (!board) return RuxBoardResult::NoHardware;
    // Every board manager is made by this library.
    return static_cast<rux::board::CBoardManager*>(board)->ReadPartition(position, buffer, capacity, address,
                                                                           byteCount);
}
