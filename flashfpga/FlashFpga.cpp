#include "FlashFpga.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <new>
#include <vector>

#include "Crc.h"
#include "DeviceProtocol.h"
#include "EngineClock.h"
#include "FixedText.h"
#include "Placement.h"
#include "RuxExc.h"
#include "StoredForm.h"
#include "TableCheck.h"

namespace rux::flash {
namespace {

constexpr int kWatchdogMs = 3000;
// The device needs a moment after the header before the entries read reliably.
constexpr unsigned kTableSettleMs = 1000;

FlashDate Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    FlashDate d{};
    d.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    d.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    d.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    d.wDay = static_cast<uint16_t>(local.tm_mday);
    d.wHour = static_cast<uint16_t>(local.tm_hour);
    d.wMinute = static_cast<uint16_t>(local.tm_min);
    d.wSecond = static_cast<uint16_t>(local.tm_sec);
    d.wMilliseconds = static_cast<uint16_t>(ms);
    return d;
}

uint64_t EndOf(const FlashBlockEntry& e) { return uint64_t{e.nAddress} + e.nLastOffset; }

// Any shared byte means the stored block must go before the new one is written,
// also when the stored block encloses the new one.
bool Overlaps(const FlashBlockEntry& stored, const FlashBlockEntry& fresh) {
    return stored.nAddress <= EndOf(fresh) && EndOf(stored) >= fresh.nAddress;
}

}  // namespace

// Turns each primitive's percentage into one for the whole operation, and puts
// the caller's sink back however the operation ends.
class CFlashFpga::CompoundProgress {
public:
    CompoundProgress(CFlashFpga& engine, uint64_t total) : m_engine(engine), m_active(!engine.m_inCompound) {
        if (!m_active) return;
        engine.m_inCompound = true;
        engine.m_opTotal = std::max<uint64_t>(total, 1);
        engine.m_opDone = 0;
        engine.m_lastPercent = -1;
        DeviceBus& bus = engine.m_bus;
        bus.progress = &CFlashFpga::RescaleSink;
        bus.progressContext = &engine;
    }
    ~CompoundProgress() {
        if (!m_active) return;
        DeviceBus& bus = m_engine.m_bus;
        bus.progress = m_engine.m_callback;
        bus.progressContext = m_engine.m_context;
        m_engine.m_inCompound = false;
    }
    // The header is a single burst and reports nothing: without this the bar of
    // a finished operation would stop just short of its end.
    void Finish() {
        if (m_active && m_engine.m_lastPercent < 100 && m_engine.m_callback != nullptr) {
            m_engine.m_lastPercent = 100;
            m_engine.m_callback(0, 100, static_cast<int>(std::min<uint64_t>(m_engine.m_opTotal, INT32_MAX)),
                                m_engine.m_context);
        }
    }
    CompoundProgress(const CompoundProgress&) = delete;
    CompoundProgress& operator=(const CompoundProgress&) = delete;

private:
    CFlashFpga& m_engine;
    bool m_active;
};

CFlashFpga::CFlashFpga(const FlashPortFunctions& port, void* context) { Start(port, context); }

CFlashFpga::CFlashFpga(FlashWriteCallback write, FlashReadCallback read, FlashTimeoutCallback timeout)
    : m_legacy(std::make_unique<LegacyPort>(write, read, timeout)) {
    Start(LegacyPort::kFunctions, m_legacy.get());
}

void CFlashFpga::Start(const FlashPortFunctions& port, void* context) {
    m_bus.port = port;
    m_bus.portContext = context;

    m_geometry = GeometryFromSectorCount(kFlashDefaultSectorCount);
    m_template.nFormat = kTableFormat;
    m_template.nMagic = kFlashTableMagic;
    m_template.nSectorSize = kFlashSectorSize;
    m_template.nSectorCount = m_geometry.sectorCount;
    m_template.nFirstEntry = m_geometry.firstEntryAddress;

    m_watchdog = std::make_unique<TransferWatchdog>(
        [port, context] {
            if (port.cancel != nullptr) port.cancel(context);
        },
        kWatchdogMs);
    m_bus.watchdog = m_watchdog.get();
}

CFlashFpga::~CFlashFpga() {
    // The watchdog goes first: its last cancel may still reach the legacy port.
    m_watchdog.reset();
    m_blocks.Clear();
}

void CFlashFpga::EnsureInitialised() {
    if (!m_inCompound) {
        m_bus.progress = m_callback;
        m_bus.progressContext = m_context;
    }
    // A flash that could not be read is read again by the next operation: its
    // carrier may have been away and answer now.
    if (m_initialised && m_readable) return;
    if (m_initialised) m_blocks.Clear();
    ReadTable();
    m_initialised = true;
}

void CFlashFpga::RequireReadable() const {
    if (!m_readable) RUX_RAISE(RuxErr::FlashRead);
}

void CFlashFpga::ReadTable() {
    const DeviceQuery query = QueryDevice(m_bus);
    // Without the device's size the table's place is a guess: a header read there
    // could find "no table" on a flash full of blocks, and the next commit would
    // write a table of only its own blocks. Such a flash is unreadable instead.
    if (!query.answered) {
        m_tableState = kFlashTableUnreadable;
        return;
    }
    m_bus.timing = query.timing;
    m_geometry = GeometryFromExponent(query.sizeExponent);
    m_template.nSectorCount = m_geometry.sectorCount;
    m_template.nFirstEntry = m_geometry.firstEntryAddress;
    m_tableState = kFlashTableUnreadable;

    HeaderBytes bytes{};
    if (ReadBytes(m_bus, m_geometry.headerAddress, bytes.data(), kHeaderBytes) != 0) return;
    m_header = DecodeHeader(bytes);
    m_readable = true;
    m_tableState = kFlashTableMissing;
    if (m_header.nMagic != kFlashTableMagic) return;
    if (m_header.nModuleType != 0) m_template.nModuleType = m_header.nModuleType;

    SleepMs(kTableSettleMs);

    // A damaged count must not send us reading far beyond the table sector.
    const uint64_t tableEnd = uint64_t{m_geometry.headerAddress} + kFlashSectorSize;
    const uint64_t first = m_header.nFirstEntry;
    const uint64_t fits = (first >= m_geometry.headerAddress && first < tableEnd) ? (tableEnd - first) / kEntryBytes : 0;
    const uint64_t count = std::min<uint64_t>(m_header.nEntryCount, fits);
    bool damaged = count < m_header.nEntryCount;
    for (uint64_t i = 0; i < count; ++i) {
        EntryBytes entry{};
        if (ReadBytes(m_bus, static_cast<uint32_t>(first + i * kEntryBytes), entry.data(), kEntryBytes) != 0) {
            m_readable = false;
            m_tableState = kFlashTableUnreadable;
            return;
        }
        const FlashBlockEntry decoded = DecodeEntry(entry);
        // An entry that cannot be right (a table write cut off in the middle of it,
        // or a hostile one) still loads when its magic is there, so that the user
        // sees it; the table as a whole counts as damaged.
        if (EntryDamaged(decoded) || EntryTextsCut(entry)) damaged = true;
        if (decoded.nMagic == kFlashEntryMagic) m_blocks.Append(decoded);
    }
    m_tableState = damaged ? kFlashTableDamaged : kFlashTableSound;
    if (!damaged) m_lastGoodTable = EncodeTable(m_header, m_blocks);
}

void CFlashFpga::WriteRecord(uint32_t address, const uint8_t* bytes, uint32_t count) {
    m_status = ProgramRange(m_bus, address, {bytes, count});
    if (m_status != StatusReady) RUX_RAISE(RuxErr::FlashWrite);
}

void CFlashFpga::EraseRange(uint64_t address, uint64_t size) {
    if (size == 0) return;
    const uint64_t first = address / kFlashSectorSize;
    // Sectors beyond the device do not exist; erasing "there" would reach
    // whatever the bus wraps round to.
    const uint64_t last = std::min<uint64_t>((address + size - 1) / kFlashSectorSize, m_geometry.sectorCount - 1);
    if (first > last) return;
    m_status = EraseSectors(m_bus, static_cast<uint32_t>(first), static_cast<uint32_t>(last), kFlashSectorSize);
    if (m_status != StatusReady) RUX_RAISE(RuxErr::FlashEraseSector);
}

void CFlashFpga::WriteTable() {
    FlashTableHeader header = m_template;
    header.nFormat = kTableFormat;
    header.nMagic = kFlashTableMagic;
    header.nSectorSize = kFlashSectorSize;
    header.nSectorCount = m_geometry.sectorCount;
    header.nFirstEntry = m_geometry.firstEntryAddress;
    header.nEntryCount = static_cast<uint32_t>(m_blocks.Count());
    const std::vector<uint8_t> next = EncodeTable(header, m_blocks);

    // From the erase on, until the last entry is written, the flash holds no
    // whole table: the journal keeps what it takes to put one back.
    if (m_journal != nullptr)
        m_journal(m_lastGoodTable.data(), static_cast<unsigned>(m_lastGoodTable.size()), next.data(),
                  static_cast<unsigned>(next.size()), m_journalContext);
    m_tableState = kFlashTableDamaged;
    EraseRange(m_geometry.headerAddress, kFlashSectorSize);
    WriteRecord(m_geometry.headerAddress, next.data(), kHeaderBytes);
    m_header = header;
    m_template.nEntryCount = header.nEntryCount;
    for (int i = 0; i < m_blocks.Count(); ++i) {
        const std::size_t at = kHeaderBytes + std::size_t(i) * kEntryBytes;
        WriteRecord(m_geometry.firstEntryAddress + static_cast<uint32_t>(i) * kEntryBytes, next.data() + at,
                    kEntryBytes);
    }
    m_tableState = kFlashTableSound;
    m_lastGoodTable = next;
}

void CFlashFpga::SetModuleType(int moduleType) {
    // 0 means "none given": it never wipes the type the flash was written for.
    if (moduleType != 0) m_template.nModuleType = static_cast<uint32_t>(moduleType);
}

FlashBlockEntry CFlashFpga::PrepareEntry(const FlashBlockEntry& entry) const {
    FlashBlockEntry work = entry;
    rux::CopyFixedField(work.szComment, entry.szComment);
    rux::CopyFixedField(work.szFileName, entry.szFileName);
    uint32_t size = 0;
    ReadStoredForm(work.szFileName, nullptr, size);
    work.nByteCount = size;
    work.nAddress = PlaceBlock(work, m_positionStep, m_blocks);
    work.nMagic = kFlashEntryMagic;
    work.nLastOffset = LastOffset(size);
    work.nCrc = 0;
    work.stDate = Now();
    return work;
}

uint64_t CFlashFpga::EraseCost(const FlashBlockEntry& entry) const {
    const uint64_t others = m_blocks.Count() > 0 ? uint64_t(m_blocks.Count() - 1) : 0;
    return RoundUpToSector(entry.nByteCount) + kFlashSectorSize + kHeaderBytes + kEntryBytes * others;
}

bool CFlashFpga::Ask(int index) {
    return m_callback == nullptr || m_callback(1, index, 0, m_context) != 0;
}

int CFlashFpga::RescaleSink(int kind, int value, int total, void* context) {
    auto& self = *static_cast<CFlashFpga*>(context);
    const uint64_t primitiveTotal = static_cast<uint32_t>(total);
    const uint64_t percent = static_cast<uint64_t>(std::clamp(value, 0, 100));
    const uint64_t overall =
        std::min<uint64_t>((self.m_opDone + percent * primitiveTotal / 100) * 100 / self.m_opTotal, 100);
    if (percent == 100) self.m_opDone += primitiveTotal;
    if (static_cast<int>(overall) == self.m_lastPercent) return 1;
    self.m_lastPercent = static_cast<int>(overall);
    if (self.m_callback == nullptr) return 1;
    return self.m_callback(kind, static_cast<int>(overall), static_cast<int>(std::min<uint64_t>(self.m_opTotal, INT32_MAX)),
                           self.m_context);
}

// The block's data is in the flash as its entry describes it.
bool CFlashFpga::BlockChecksOut(const FlashBlockEntry& entry) { return BlockDataState(entry) == 1; }

// 1: the data is there as the entry describes it; 0: it is not; -1: the flash
// could not be read, which says nothing about the data.
int CFlashFpga::BlockDataState(const FlashBlockEntry& entry) {
    if (EntryDamaged(entry) || ProtectedEnd(entry) >= m_geometry.headerAddress) return 0;
    std::vector<uint8_t> data;
    try {
        data.resize(entry.nByteCount);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    constexpr uint32_t kChunk = 0x10000;
    for (uint32_t done = 0; done < entry.nByteCount;) {
        const uint32_t count = std::min(kChunk, entry.nByteCount - done);
        if (ReadBytes(m_bus, entry.nAddress + done, data.data() + done, count) != 0) return -1;
        done += count;
    }
    return CCrc().Compute(data.data(), static_cast<int>(data.size())) == entry.nCrc ? 1 : 0;
}

void CFlashFpga::RemoveAndErase(int index) {
    const FlashBlockEntry* entry = m_blocks.At(index);
    if (entry == nullptr) RUX_RAISE(RuxErr::NoSuchId);
    if (entry->nMagic != kFlashEntryMagic) RUX_RAISE(RuxErr::FlashCorrupted);
    ForgetAndErase({index});
}

std::vector<SectorRun> CFlashFpga::ForgetAndErase(std::vector<int> indices) {
    m_status = 0;
    // Only sectors no other listed block uses: a damaged entry that claims more
    // than its own data must not take its neighbour with it. Removing from the
    // back keeps the indices still to come in place, and a sector two of the
    // blocks share is erased with the last of them.
    std::sort(indices.begin(), indices.end(), std::greater<int>());
    std::vector<SectorRun> runs;
    for (const int index : indices) {
        for (const SectorRun& run : SectorsToErase(m_blocks, index, m_geometry)) runs.push_back(run);
        m_blocks.Remove(index);
    }
    // The table forgets the blocks before their sectors are erased: a cut in
    // between leaves unlisted space, never a listed block whose data is gone.
    WriteTable();
    for (const SectorRun& run : runs)
        EraseRange(uint64_t{run.first} * kFlashSectorSize, uint64_t{run.last - run.first + 1} * kFlashSectorSize);
    return runs;
}

void CFlashFpga::EraseLeftovers(uint32_t address, uint32_t size, const std::vector<SectorRun>& justErased) {
    if (size == 0) return;
    std::vector<uint8_t> sector(kFlashSectorSize);
    const uint32_t first = address / kFlashSectorSize;
    const uint32_t last = static_cast<uint32_t>((uint64_t{address} + size - 1) / kFlashSectorSize);
    // A sector whose erase has just reported done is blank: reading it back
    // would cost a sector's worth of transfers for nothing.
    auto erased = [&](uint32_t s) {
        return std::any_of(justErased.begin(), justErased.end(),
                           [s](const SectorRun& run) { return s >= run.first && s <= run.last; });
    };
    for (uint32_t s = first; s <= last; ++s) {
        if (erased(s)) continue;
        const uint32_t from = s * kFlashSectorSize;
        if (ReadBytes(m_bus, from, sector.data(), kFlashSectorSize) != 0) RUX_RAISE(RuxErr::FlashRead);
        if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0xFF; })) continue;
        EraseRange(from, kFlashSectorSize);
    }
}

void CFlashFpga::Erase() {
    EnsureInitialised();
    // An empty table first, where the flash can be read: a chip erase cut short
    // must not leave the old table listing half-erased blocks.
    if (m_readable && m_blocks.Count() > 0) {
        m_blocks.Clear();
        WriteTable();
    }
    m_status = ChipErase(m_bus);
    if (m_status != StatusReady) RUX_RAISE(RuxErr::FlashErase);
    FlashTableHeader header = m_header;
    header.nEntryCount = 0;
    const HeaderBytes bytes = EncodeHeader(header);
    WriteRecord(m_geometry.headerAddress, bytes.data(), kHeaderBytes);
    m_header = header;
    m_blocks.Clear();
    m_template.nEntryCount = 0;
    m_tableState = kFlashTableSound;
    m_lastGoodTable = EncodeTable(header, m_blocks);
}

void CFlashFpga::EraseRegion(unsigned address, unsigned size, int moduleType) {
    EnsureInitialised();
    RequireReadable();
    CompoundProgress progress(*this, RoundUpToSector(size));
    for (int i = m_blocks.Count() - 1; i >= 0; --i) {
        const FlashBlockEntry* e = m_blocks.At(i);
        if (e->nAddress >= address || EndOf(*e) > address) m_blocks.Remove(i);
    }
    SetModuleType(moduleType);
    // The table without the region's blocks goes first, then the erase, which
    // leaves the table's own sector alone.
    WriteTable();
    const uint64_t end = std::min<uint64_t>(uint64_t{address} + size, m_geometry.headerAddress);
    if (end > address) EraseRange(address, end - address);
    progress.Finish();
}

void CFlashFpga::EraseBitstream(int index) {
    EnsureInitialised();
    RequireReadable();
    // The entry is fetched as GetBlock fetches it: without a table there is none.
    if (m_header.nMagic != kFlashTableMagic) RUX_RAISE(RuxErr::FlashCorrupted);
    const FlashBlockEntry* entry = m_blocks.At(index);
    if (entry == nullptr) RUX_RAISE(RuxErr::NoSuchId);
    CompoundProgress progress(*this, EraseCost(*entry));
    RemoveAndErase(index);
    progress.Finish();
}

void CFlashFpga::Program(FlashBlockEntry* entry, int moduleType) {
    if (entry == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    RequireReadable();
    try {
        FlashBlockEntry work = PrepareEntry(*entry);

        int replaced = -1;
        if (work.nAddrMode != AddrModeUser) {
            for (int i = 0; i < m_blocks.Count(); ++i) {
                if (m_blocks.At(i)->nPosition == work.nPosition) {
                    replaced = i;
                    break;
                }
            }
        }
        const FlashBlockEntry* old = replaced >= 0 ? m_blocks.At(replaced) : nullptr;
        const bool metadataOnly = old != nullptr && old->nAddress == work.nAddress &&
                                  old->nByteCount == work.nByteCount && rux::SameFixedText(old->szFileName, work.szFileName);

        uint64_t total = uint64_t{kEntryBytes} * m_blocks.Count() + kFlashSectorSize + kHeaderBytes + kEntryBytes;
        int doomed = 0;
        if (!metadataOnly) {
            for (int i = 0; i < m_blocks.Count(); ++i) {
                const FlashBlockEntry& e = *m_blocks.At(i);
                if (i == replaced || Overlaps(e, work)) {
                    total += EraseCost(e);
                    ++doomed;
                }
            }
            total += work.nByteCount;
        }
        CompoundProgress progress(*this, total);

        if (metadataOnly) {
            // The data stays as it is, and so does the checksum that describes it.
            work.nCrc = old->nCrc;
            *m_blocks.At(replaced) = work;
            SetModuleType(moduleType);
            WriteTable();
            progress.Finish();
            return;
        }

        // Refuse what cannot be stored before anything is erased: the table owns
        // the last sector, and its slots are limited.
        if (uint64_t{work.nAddress} + work.nByteCount > m_geometry.headerAddress) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Error when programming the flash: %u bytes at 0x%08X do not fit below the flash table at "
                          "0x%08X",
                          work.nByteCount, work.nAddress, m_geometry.headerAddress);
            RUX_RAISE_TEXT(RuxErr::FlashProgram, text);
        }
        if (m_blocks.Count() - doomed + 1 > static_cast<int>(m_geometry.maxEntries)) {
            char text[120];
            std::snprintf(text, sizeof text, "Error when programming the flash: the flash table is full (%u blocks)",
                          m_geometry.maxEntries);
            RUX_RAISE_TEXT(RuxErr::FlashProgram, text);
        }

        // The file is read before anything is erased: one that cannot be read
        // leaves the flash as it was.
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(work.nByteCount);
        } catch (const std::bad_alloc&) {
            RUX_RAISE(RuxErr::FlashProgram);
        }
        uint32_t size = work.nByteCount;
        try {
            if (ReadStoredForm(work.szFileName, buffer.data(), size) != 0) RUX_RAISE(RuxErr::FlashProgram);
        } catch (const RUXExc&) {
            RUX_RAISE(RuxErr::FlashProgram);
        }

        // Every block that must go is asked for before any goes, by its index in
        // the list as each earlier one would have left it.
        std::vector<int> doomedIndices;
        if (replaced >= 0) doomedIndices.push_back(replaced);
        for (int i = 0; i < m_blocks.Count(); ++i)
            if (i != replaced && Overlaps(*m_blocks.At(i), work)) doomedIndices.push_back(i);
        for (std::size_t k = 0; k < doomedIndices.size(); ++k) {
            if (m_blocks.At(doomedIndices[k])->nMagic != kFlashEntryMagic) RUX_RAISE(RuxErr::FlashCorrupted);
            int shifted = doomedIndices[k];
            for (std::size_t earlier = 0; earlier < k; ++earlier)
                if (doomedIndices[earlier] < doomedIndices[k]) --shifted;
            if (!Ask(shifted)) RUX_RAISE(RuxErr::FlashProgram);
        }
        const std::vector<SectorRun> erased =
            doomedIndices.empty() ? std::vector<SectorRun>{} : ForgetAndErase(doomedIndices);
        // Space no block lists may still hold data: a cut after the table forgot
        // a block and before its sectors were erased leaves it so.
        EraseLeftovers(work.nAddress, work.nByteCount, erased);

        work.nCrc = CCrc().Compute(buffer.data(), static_cast<int>(buffer.size()));
        m_blocks.Append(work);
        m_status = ProgramRange(m_bus, work.nAddress, buffer);
        if (m_status != StatusReady) {
            m_blocks.Remove(m_blocks.Count() - 1);
            RUX_RAISE(RuxErr::FlashWrite);
        }
        SetModuleType(moduleType);
        WriteTable();
        progress.Finish();
    } catch (const RUXExc& e) {
        RethrowCopy(e);
    }
}

void CFlashFpga::PrepareBitstream(FlashBlockEntry* entry) {
    if (entry == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    *entry = PrepareEntry(*entry);
}

void CFlashFpga::GetBlock(int index, FlashBlockEntry* entry) {
    if (entry == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    RequireReadable();
    if (m_header.nMagic != kFlashTableMagic) RUX_RAISE(RuxErr::FlashCorrupted);
    const FlashBlockEntry* stored = m_blocks.At(index);
    if (stored == nullptr) RUX_RAISE(RuxErr::NoSuchId);
    *entry = *stored;
}

void CFlashFpga::GetHeader(FlashTableHeader* header) {
    if (header == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    RequireReadable();
    *header = m_header;
}

void CFlashFpga::FindBlock(int position, int* index) {
    if (index == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    RequireReadable();
    for (int i = 0; i < m_blocks.Count(); ++i) {
        if (m_blocks.At(i)->nPosition == position) {
            *index = i;
            return;
        }
    }
    RUX_RAISE(RuxErr::NoSuchId);
}

void CFlashFpga::GetBlockPosition(int index, int* position) {
    if (position == nullptr) RUX_RAISE(RuxErr::NullPointer);
    EnsureInitialised();
    RequireReadable();
    const FlashBlockEntry* stored = m_blocks.At(index);
    if (stored == nullptr) RUX_RAISE(RuxErr::NoSuchId);
    *position = stored->nPosition;
}

const char* CFlashFpga::GetStatusText() {
    EnsureInitialised();
    return StatusText(m_status);
}

void CFlashFpga::SetProgressCallback(FlashProgressCallback callback, void* context) {
    EnsureInitialised();
    m_callback = callback;
    m_context = context;
    if (!m_inCompound) {
        m_bus.progress = callback;
        m_bus.progressContext = context;
    }
}

void CFlashFpga::GetProgressCallback(FlashProgressCallback* callback, void** context) {
    EnsureInitialised();
    if (callback != nullptr) *callback = m_callback;
    if (context != nullptr) *context = m_context;
}

void CFlashFpga::GetSectorCount(int* count) {
    if (count != nullptr) *count = static_cast<int>(m_geometry.sectorCount);
}

void CFlashFpga::GetSectorSize(int* size) {
    if (size != nullptr) *size = static_cast<int>(kFlashSectorSize);
}

void CFlashFpga::SetPositionStep(int step) {
    if (step != 0) m_positionStep = static_cast<uint32_t>(step);
}

void CFlashFpga::UpdateHeader(int moduleType) {
    EnsureInitialised();
    RequireReadable();
    SetModuleType(moduleType);
    WriteTable();
}

uint32_t CFlashFpga::GetFileCrc(const char* fileName) {
    uint32_t size = 0;
    ReadStoredForm(fileName, nullptr, size);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (ReadStoredForm(fileName, buffer.data(), size) != 0) RUX_RAISE(RuxErr::FileRead);
    return CCrc().Compute(buffer.data(), static_cast<int>(buffer.size()));
}

}  // namespace rux::flash

RUX_EXTERN_C IFFlashFpga* FlashFpgaOpen(FlashWriteCallback write, FlashReadCallback read,
                                        FlashTimeoutCallback timeout) {
    try {
        return new rux::flash::CFlashFpga(write, read, timeout);
    } catch (...) {
        return nullptr;
    }
}

RUX_EXTERN_C IFFlashFpga* FlashFpgaOpenPort(const FlashPortFunctions* port, void* context) {
    if (port == nullptr || port->send == nullptr || port->receive == nullptr) return nullptr;
    try {
        return new rux::flash::CFlashFpga(*port, context);
    } catch (...) {
        return nullptr;
    }
}

RUX_EXTERN_C void FlashFpgaClose(IFFlashFpga* engine) { delete engine; }

RUX_EXTERN_C void FlashFpgaSetClock(const FlashFpgaClock* clock) { rux::flash::InstallClock(clock); }
