// The engine object behind IFFlashFpga: the table of contents in the last sector,
// the operations that erase and program blocks, the progress it reports and the
// watchdog that abandons a hung transfer. Everything it knows about its device is
// its own, so engines of different carriers work at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceProtocol.h"
#include "FlashTableCodec.h"
#include "IFFlashFpga.h"
#include "LegacyPort.h"
#include "MyList.h"
#include "TableCheck.h"
#include "TransferWatchdog.h"

namespace rux::flash {

class CFlashFpga final : public IFFlashFpga {
public:
    CFlashFpga(const FlashPortFunctions& port, void* context);
    // The three plain transfer functions, carried over the word port.
    CFlashFpga(FlashWriteCallback write, FlashReadCallback read, FlashTimeoutCallback timeout);
    ~CFlashFpga() override;
    CFlashFpga(const CFlashFpga&) = delete;
    CFlashFpga& operator=(const CFlashFpga&) = delete;

    void Erase() override;
    void EraseRegion(unsigned address, unsigned size, int moduleType) override;
    void EraseBitstream(int index) override;
    void Program(FlashBlockEntry* entry, int moduleType) override;
    void PrepareBitstream(FlashBlockEntry* entry) override;
    void GetBlock(int index, FlashBlockEntry* entry) override;
    void GetHeader(FlashTableHeader* header) override;
    void FindBlock(int position, int* index) override;
    void GetBlockPosition(int index, int* position) override;
    const char* GetStatusText() override;
    void SetProgressCallback(FlashProgressCallback callback, void* context) override;
    void GetProgressCallback(FlashProgressCallback* callback, void** context) override;
    void GetSectorCount(int* count) override;
    void GetSectorSize(int* size) override;
    void SetPositionStep(int step) override;
    void UpdateHeader(int moduleType) override;
    uint32_t GetFileCrc(const char* fileName) override;

    // Keeping the table recoverable (TableRecovery.cpp).
    void SetTableJournal(FlashTableJournalHook hook, void* context);
    int CheckListedBlock(int index);
    int TableState();
    int CheckSavedTable(const uint8_t* table, unsigned size);
    int RestoreSavedTable(const uint8_t* table, unsigned size);

private:
    class CompoundProgress;

    void Start(const FlashPortFunctions& port, void* context);

    void EnsureInitialised();
    void RequireReadable() const;
    void ReadTable();
    void WriteTable();
    void WriteRecord(uint32_t address, const uint8_t* bytes, uint32_t count);
    void EraseRange(uint64_t address, uint64_t size);
    void RemoveAndErase(int index);
    // Takes the list entries (indices of the list as it stands) out of the table,
    // writes the table, and only then erases their sectors; returns those.
    std::vector<SectorRun> ForgetAndErase(std::vector<int> indices);
    // Erases the sectors of [address, address + size) that are not blank; those
    // just erased are known to be.
    void EraseLeftovers(uint32_t address, uint32_t size, const std::vector<SectorRun>& justErased);
    void SetModuleType(int moduleType);
    FlashBlockEntry PrepareEntry(const FlashBlockEntry& entry) const;
    uint64_t EraseCost(const FlashBlockEntry& entry) const;
    bool Ask(int index);
    bool BlockChecksOut(const FlashBlockEntry& entry);
    int BlockDataState(const FlashBlockEntry& entry);
    static int RescaleSink(int kind, int value, int total, void* context);

    std::unique_ptr<LegacyPort> m_legacy;  // only for the plain-function open
    DeviceBus m_bus;
    FlashProgressCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::unique_ptr<TransferWatchdog> m_watchdog;

    CMyList m_blocks;
    FlashTableHeader m_header{};    // as last read or written
    FlashTableHeader m_template{};  // what the next table write uses
    TableGeometry m_geometry{};
    uint32_t m_positionStep = kFlashDefaultPositionStep;
    int m_status = 1;
    bool m_initialised = false;
    bool m_readable = false;

    // The table sector's condition, and the table it last held sound.
    int m_tableState = kFlashTableUnreadable;
    std::vector<uint8_t> m_lastGoodTable;
    FlashTableJournalHook m_journal = nullptr;
    void* m_journalContext = nullptr;

    // Progress of the compound operation under way.
    bool m_inCompound = false;
    uint64_t m_opTotal = 0;
    uint64_t m_opDone = 0;
    int m_lastPercent = -1;
};

}  // namespace rux::flash
