// The carriers of this machine through the flash-file manager, for commands that
// work on many at once: each carrier's flash object runs its operations on its
// own worker, so reads and writes of different carriers overlap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FFManagerBlocks.h"
#include "IFFlash.h"
#include "IFSystem.h"

class IFTimInfo;
class CRuxTimInfoLoad;

namespace ruxflash {

// What identifies a carrier to a description's selectors.
struct CarrierIdentity {
    int index = 0;      // PCI carriers first, then USB ones, as 'ruxflash carrier list'
    int bus = 0;        // kBusPci / kBusUsb
    int busIndex = 0;   // in its driver's list
    int type = -1;      // PCI: the driver's type; USB: the USB type code + 100
    int board = -1;     // PCI board number; -1 when the bus has none
    std::string name;
};

const char* BusText(int bus);

// One carrier's flash object during a command: its callback's reports, kept
// for the thread that waits for them.
class CarrierFlash {
public:
    CarrierFlash(const CarrierIdentity& identity, IFFlash* flash);
    ~CarrierFlash();
    CarrierFlash(const CarrierFlash&) = delete;
    CarrierFlash& operator=(const CarrierFlash&) = delete;

    const CarrierIdentity& Identity() const { return m_identity; }
    IFFlash& Flash() { return *m_flash; }

    // Start a request on the carrier's worker; Wait returns its result once the
    // worker finished it.
    void StartRead();
    void StartSelect(const std::string& module);
    void StartCommit();
    int Wait();
    bool Finished();
    // Seconds from the start of the last request to its end (or to now).
    double Seconds();

    // What the reports said. Messages are the error boxes the manager raised for
    // this carrier, in order.
    int Percent();
    std::string Status();
    std::vector<std::string> Messages();
    bool ReportedFailure();
    // The module type the flash records (read from its table), 0 for none.
    uint32_t RecordedType();
    // The module type will be written with the next commit.
    bool TypeChangePending();
    // Overlap questions asked while blocks were added, by list index.
    std::vector<int> TakeOverlapQuestions();
    // A table kept before a cut table write could be written back.
    bool OfferedTableRestore();
    std::string LastErrorText();

    // The message service reaches the carrier whose worker (or caller) raised it.
    void AddMessage(const std::string& text);
    static CarrierFlash* Current();
    // Marks this thread as working for this carrier (for the message service), or
    // for none.
    void BindThread();
    static void UnbindThread();

private:
    void Begin(bool selecting);
    void Started(int direct);
    static int Callback(int kind, int a, intptr_t b, intptr_t user);
    int OnReport(int kind, int a, intptr_t b);

    CarrierIdentity m_identity;
    IFFlash* m_flash;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_startedAt, m_finishedAt;
    int m_result = kFlashResultDone;
    int m_percent = 0;
    std::string m_status;
    std::vector<std::string> m_messages;
    bool m_failed = false;
    bool m_selecting = false;
    uint32_t m_recordedType = 0;
    bool m_typeChange = false;
    bool m_restoreOffered = false;
    std::vector<int> m_overlaps;
};

// The manager loaded by name and opened for one command, with the module
// descriptions to name module types.
class Fleet {
public:
    // Throws std::runtime_error when the manager cannot be used or the carriers
    // cannot be listed.
    Fleet();
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    const std::vector<CarrierIdentity>& Carriers() const { return m_carriers; }
    // The carrier's flash object, claimed for this process for the rest of the
    // command. Throws with the reason when it cannot be had.
    std::unique_ptr<CarrierFlash> Claim(const CarrierIdentity& carrier);

    // Stored entry of list block `index` (checksum included), or none.
    std::optional<FlashBlockEntry> StoredEntry(CarrierFlash& carrier, int index);
    // 1 the block's data in the flash checks out against its entry, 0 not, -1 unknown.
    int CheckStoredBlock(CarrierFlash& carrier, int index);

    // Module descriptions: the name of a type number, the type of a name (0 when
    // unknown).
    std::string ModuleName(int type);
    int ModuleType(const std::string& name);

private:
    void WaitForScan();
    void ListCarriers();
    static void ScanState(intptr_t context, int state);

    void* m_library = nullptr;
    PFN_RuxFFManagerClose m_close = nullptr;
    PFN_RuxFFManagerGetStoredEntry m_storedEntry = nullptr;
    PFN_RuxFFManagerCheckStoredBlock m_checkBlock = nullptr;
    IFSystem* m_system = nullptr;
    std::unique_ptr<CRuxTimInfoLoad> m_timLoad;
    IFTimInfo* m_tim = nullptr;
    std::vector<CarrierIdentity> m_carriers;

    std::mutex m_scanMutex;
    std::condition_variable m_scanDone;
    bool m_scanFinished = false;
};

}  // namespace ruxflash
