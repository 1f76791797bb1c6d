// The board manager of one carrier: the module flash as partitions (the blocks
// at positions 0 to 3), through an engine of its own.
#pragma once

#include <memory>
#include <string>

#include "CarrierLink.h"
#include "CarrierPort.h"
#include "IFFlashFpga.h"
#include "IFRuxSystem.h"
#include "RuxExc.h"

namespace rux::board {

class CSystemManager;

class CBoardManager final : public RuxBoardManager::IFRuxBoard {
public:
    // Throws RuxBoardExc "Bad initialization" when it cannot be set up, and lets
    // a RUXExc of the carrier's reset through.
    CBoardManager(const SystemBoardRecord& record, const CarrierLink& link, CSystemManager* system);
    ~CBoardManager() override;
    CBoardManager(const CBoardManager&) = delete;
    CBoardManager& operator=(const CBoardManager&) = delete;

    int GetPartitionCount() override;
    int GetPartition(int index, PartitionInfo* out) override;
    int FindPartition(int position) override;
    int GetActivePartition(PartitionInfo* out) override;
    int SelectPartition(unsigned partition) override;
    int ProgramPartition(PartitionInfo info) override;
    int VerifyPartition(int position, const char* file) override;
    int ErasePartition(int position) override;
    int EraseFlash() override;
    void SetCallback(RuxBoardCallback callback, int user) override;
    RuxBoardCallback GetCallback(int* user) override;
    RuxBoardExc* GetLastError() override;
    uint32_t GetFileCrc(const char* file) override;
    VersionInfo* ReadVersion() override;
    const char* GetErrorText(int code) override;

    // VerifyPartition that, when the data differs, also gives the flash address
    // of the first byte that differs from the file's stored form, found in the
    // same read (RuxBoardVerifyPartitionAt). firstDifference may be null.
    int VerifyAt(int position, const char* file, unsigned* firstDifference);
    // The block's data as VerifyPartition reads it (RuxBoardReadPartition).
    int ReadPartition(int position, unsigned char* buffer, unsigned capacity, unsigned* address, unsigned* byteCount);

private:
    // Every operation that reaches the engine or the carrier starts here.
    void Enter();
    int Record(const RUXExc& e);
    // The failed transfer's result: -10 when it raised (recorded), else -2.
    int TransferFailure() const;
    // Finds the block at `position` and fetches its entry; a negative result on failure.
    int FetchBlock(int position, FlashBlockEntry* entry);
    int ReadBlockData(const FlashBlockEntry& entry, unsigned char* buffer, bool progress);
    // Partition number, out filled, or a negative result.
    int DescribePartition(int partition, PartitionInfo* out);
    // Sends the switch to `partition` and restarts the carrier; 0 or a negative result.
    int SwitchPartition(unsigned partition);
    void Notify(int value);
    static int Forward(int kind, int value, int total, void* context);

    IFFlashFpga* m_engine = nullptr;
    CarrierLink m_link;
    CarrierPortContext m_port;  // the engine's way to this carrier
    int m_bus = -1;
    int m_activePartition = -1;
    RuxBoardCallback m_callback = nullptr;
    int m_user = 0;
    std::unique_ptr<RuxBoardExc> m_lastError;
    CSystemManager* m_system = nullptr;
    SystemBoardRecord m_record{};
    std::unique_ptr<VersionInfo> m_version;
    std::string m_errorText;
};

}  // namespace rux::board
