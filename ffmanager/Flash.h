// The flash of the module on one carrier: block list, requests, worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockFpga.h"
#include "BoardRoute.h"
#include "Event.h"
#include "FlashExc.h"
#include "FlashHost.h"
#include "IFFlash.h"
#include "IFFlashFpga.h"
#include "RuxExc.h"
#include "TableJournal.h"

class CRuxTimInfoLoad;
class CRegEdit;
class IFTimInfo;
class IFTimModule;

class CFlash : public IFFlash {
public:
    // Raises CExc 43 when the bitstream folder is not configured, and the loader's
    // RUXExc when the module description library is missing.
    CFlash(int bus, void* board, int index, int timInfoArg, ffm::FlashHost* host);
    ~CFlash() override;

    int ReadFlashInfo() override;
    bool IsModified() override;
    bool IsBlockModified(int index) override;
    bool IsBlockDeleted(int index) override;
    int Commit() override;
    int SelectModule(const char* moduleName, int* secondValue) override;
    void GetModuleType(int* type) override;
    void GetFlashState(int* state) override;
    int EraseAll() override;
    int SafeErase() override;
    void SetCallback(FlashCallback callback, intptr_t user) override;
    void GetCallback(FlashCallback* callback, intptr_t* user) override;
    void NotifyChanged() override;
    void GetBlockCount(int* count) override;
    void AddBlock(int position, int verMajor, int verMinor, const char* fileName, const char* comment, int type,
                  int addrMode, unsigned address) override;
    void EditBlock(int index, int position, int verMajor, int verMinor, int type, const char* comment) override;
    void SetReconfigure(int index, bool flag) override;
    void GetBlock(int index, FlashBlockInfo* info, char* reconfigure) override;
    void SetBlockPosition(int index, int position) override;
    void SetBlockVersion(int index, int verMajor, int verMinor) override;
    void RemoveBlock(int index) override;
    void DeleteBlock(int n) override;
    void MoveBlock(int from, int to) override;
    void SetDefaultBitstream(const char* fileName) override;
    void GetBitstreamPath(char* buffer, unsigned* size) override;
    void GetFlashSize(int* bytes) override;
    void GetUsedSize(int* bytes) override;
    CFlashExc* GetLastError() override;
    bool HasReconfigure() override;

    // For programs that compare a flash with what it should hold (StoredBlocks.cpp):
    // a stored block's entry as read from the flash, checksum included, and a read
    // back of its data against that entry (1 same, 0 differs, -1 cannot tell).
    bool GetStoredEntry(int index, FlashBlockEntry* entry);
    int CheckStoredBlock(int index);

    // Called by the system's hardware status handler.
    void SetHardwareOn(bool on) { m_hwOn.store(on); }

private:
    enum Request { ReqReadInfo, ReqCommit, ReqSelect, ReqEraseAll, ReqSafeErase, ReqQuit };

    void Shutdown();
    int MakeRequest(Request request, int* secondValue);
    void WorkerMain();
    int RunOperation(Request request);
    void AttachJournal();
    void Complete(int result, int second);
    // A failure that did not arrive as a CExc, recorded as one of this unit.
    void SetLastError(uint32_t code, const char* detail, int line);

    // Worker operations; each holds m_lock for the whole run.
    int OpReadFlashInfo();
    int OpSelectModule();
    int OpCommit();
    int OpEraseAll();
    int OpSafeErase();
    void Reconfigure(unsigned image);
    bool RepeatForTest();

    // Helpers, called with m_lock held.
    void LoadBlocks(int count);
    // Offers to write back the table kept before the last table write when the
    // flash holds no sound one; true when it was written back.
    bool OfferTableRecovery();
    // The changes a commit could not bring to the flash, taken out of the list
    // before it is reloaded and put back onto the reloaded list afterwards.
    std::vector<std::unique_ptr<CBlockFpga>> TakePending();
    void RestorePending(std::vector<std::unique_ptr<CBlockFpga>> pending);
    // An operation that showed error boxes ends failed, saying how many, and how
    // many of the list's changes are still to be written.
    int Finish(const char* operation, int notWritten = 0);
    // The list changed: new figures for the lock-free getters, then kind 4.
    void Changed();
    void PublishSnapshot();
    void RevertToDefault();
    void Renumber();
    void RemoveAt(std::size_t index);
    int FindEngineIndex(const CBlockFpga& block);
    void ClearReconfigure();
    int TimInt(IFTimModule* module, const char* key);

    // Callback wrappers; a missing callback makes them do nothing (questions answer 0).
    int Callback(int kind, int a, intptr_t b);
    void Status(const char* text) { Callback(kFlashCbMessage, kFlashMsgText, reinterpret_cast<intptr_t>(text)); }
    void Message(int code, intptr_t value) { Callback(kFlashCbMessage, code, value); }
    void Progress(int percent, int total) { Callback(kFlashCbProgress, percent, total); }
    int Ask(int question, intptr_t value) { return Callback(kFlashCbQuestion, question, value); }
    static void ShowEngineError(const char* operation, const RUXExc& e);
    // Shows why when the prepared block would reach into the table sector.
    bool FitsBelowTable(const FlashBlockEntry& entry);
    // An engine failure inside a worker operation: shown, and counted against it.
    void EngineError(const char* operation, const RUXExc& e);
    void OperationError(const char* text);

    static int EngineProgress(int kind, int value, int total, void* context);
    ffm::EngineSession Session() { return ffm::EngineSession(&m_boardRef, m_engine, &EngineProgress, this); }

    CExc m_lastError;
    std::string m_requestedModule;
    rux::CriticalSection m_lock;
    ffm::FlashHost* m_host;
    int m_timInfoArg;
    std::unique_ptr<CRuxTimInfoLoad> m_timLoad;
    IFTimInfo* m_tim = nullptr;
    std::string m_bitstreamPath;
    std::atomic<bool> m_hwOn{true};
    int m_modifiedCount = 0;   // blocks to commit in the running commit
    int m_committedCount = 0;  // of those, done so far
    std::unique_ptr<CRegEdit> m_reg;

    rux::Event m_evReadInfo, m_evCommit, m_evSelect, m_evEraseAll, m_evSafeErase, m_evDone, m_evQuit;
    rux::Event m_evWorkerGone{rux::Event::Reset::Manual};
    std::thread m_worker;
    std::thread::id m_workerId;
    // One waiting request at a time: the done event carries one result.
    std::mutex m_requestSerial;
    bool m_syncWaiter = false;
    int m_requestResult = 0;
    int m_requestSecond = 0;

    ffm::BoardRef m_boardRef;
    int m_index;
    IFFlashFpga* m_engine = nullptr;

    std::vector<std::unique_ptr<CBlockFpga>> m_blocks;
    std::unique_ptr<TimData> m_timData;
    int m_sectorCount = 0;
    int m_sectorSize = 0;
    int m_flashState = kFlashStateUnread;
    uint32_t m_flashModuleType = 0;
    uint32_t m_flashEntryCount = 0;
    bool m_headerPending = false;

    // Written under both m_lock and m_callbackLock, read under either: a callback
    // must be reachable while an operation holds m_lock.
    std::mutex m_callbackLock;
    FlashCallback m_callback = nullptr;
    intptr_t m_user = 0;

    std::unique_ptr<rux::TableJournal> m_journal;
    int m_opErrors = 0;  // error boxes shown by the running operation

    // What the getters that must not wait for an operation answer from: made
    // whole under m_lock whenever the list changes, read under its own lock.
    struct Snapshot {
        int flashSize = 0;
        int usedSize = static_cast<int>(sizeof(FlashTableHeader));
        bool reconfigure = false;
    };
    std::mutex m_snapshotLock;
    Snapshot m_snapshot;
};
