// A byte-wide parallel NOR flash with the common command set, as a module's
// flash chip behaves on its bus: unlock cycles, CFI query, chip and sector erase,
// a 32-byte write buffer, toggle-bit status while busy, and real NOR semantics
// (erase sets 0xFF, programming only clears bits). Its contents live in an image
// file so a simulated module keeps its flash between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <condition_variable>

#include "FlashTable.h"
#include "SimClock.h"

namespace rux::sim {

// Device busy times; defaults are those of a typical 256 Mbit part.
struct NorTiming {
    uint64_t bufferProgramNs = 200'000;        // one write-buffer program (up to 32 bytes)
    uint64_t sectorEraseNs = 500'000'000;      // one 128 KiB sector
    uint64_t chipEraseNs = 60'000'000'000;     // the whole device
    // What the query table states as the typical buffer time; 0: the real time
    // rounded up to a power of two. A part slower than its stated typical (heat,
    // wear) is well within its datasheet up to the stated maximum (8x).
    uint64_t statedBufferProgramNs = 0;
};

// Faults injected at the transfer level (what a carrier's port does) or in the chip.
struct NorFaults {
    int failWriteTransfers = 0;  // the next N write transfers fail without reaching the chip
    int failReadTransfers = 0;   // the next N read transfers fail
    int failWriteAfter = -1;     // let this many write transfers pass, then arm failWriteTransfers=1
    int failReadAfter = -1;      // let this many read transfers pass, then arm failReadTransfers=1
    bool hangNextRead = false;   // the next read transfer blocks until AbortTransfer
    bool hangNextWrite = false;  // the next write transfer blocks until AbortTransfer
    bool stuckBusy = false;      // operations never finish (DQ6 toggles for ever)
    bool exceedTimeLimit = false;  // operations end with DQ5 set while DQ6 toggles
    // Let this many write transfers pass, then the power goes: every later
    // transfer fails, and what the chip was doing stops where it was.
    int powerOffAfter = -1;
};

struct NorCounters {
    uint64_t busWrites = 0;
    uint64_t busReads = 0;
    uint64_t writeTransfers = 0;
    uint64_t readTransfers = 0;
};

class NorFlash {
    struct Impl;

public:
    static constexpr uint32_t kSectorSize = 0x20000;
    static constexpr uint32_t kWriteBufferSize = 32;

    // Opens (or creates, erased) the image file of 2^sizeExponent bytes. An existing
    // image of another size is refused with std::runtime_error.
    static std::unique_ptr<NorFlash> OpenImage(const std::filesystem::path& image, int sizeExponent,
                                               NorTiming timing = {},
                                               std::shared_ptr<SimClock> clock = nullptr);
    // A device whose contents live only in memory, erased.
    static std::unique_ptr<NorFlash> CreateInMemory(int sizeExponent, NorTiming timing = {},
                                                    std::shared_ptr<SimClock> clock = nullptr);
    ~NorFlash();
    NorFlash(const NorFlash&) = delete;
    NorFlash& operator=(const NorFlash&) = delete;

    // One bus cycle each.
    void BusWrite(uint32_t address, uint8_t value);
    uint8_t BusRead(uint32_t address);

    // The bus cycles of one port transfer, made under one hold of the chip's
    // lock instead of one per cycle. Keep it no longer than the transfer.
    class Cycles {
    public:
        explicit Cycles(NorFlash& flash);
        ~Cycles();
        Cycles(const Cycles&) = delete;
        Cycles& operator=(const Cycles&) = delete;
        void Write(uint32_t address, uint8_t value);
        uint8_t Read(uint32_t address);

    private:
        Impl& m_impl;
        std::unique_lock<std::mutex> m_lock;
    };

    // Transfers as a carrier's flash port makes them; faults apply here. 0 = success.
    int WriteTransfer(const AddressValue* pairs, size_t count);
    int ReadTransfer(uint32_t address, uint8_t* buffer, size_t count);
    // A transfer of a carrier's word port, whose bus cycles the carrier then
    // makes with BusWrite and BusRead: the faults of its kind apply to it once
    // (it fails, or hangs until AbortTransfer and then fails). 0 = go on.
    int TakeTransfer(bool write);
    // The same for a transfer that began when AbortGeneration() was `since`: an
    // abort made after that releases it, even one that came before the
    // transfer reached its hang.
    int TakeTransfer(bool write, uint64_t since);
    uint64_t AbortGeneration() const;
    // Releases a hung transfer, which then fails. Safe from any thread.
    void AbortTransfer();

    void SetFaults(const NorFaults& faults);
    NorFaults Faults() const;
    NorCounters Counters() const;
    void ResetCounters();

    uint32_t Size() const;
    int SizeExponent() const;
    SimClock& Clock() const;
    // Array contents regardless of the chip's mode (for tests and inspection).
    uint8_t Peek(uint32_t address) const;
    void PeekRange(uint32_t address, uint8_t* out, size_t count) const;
    bool IsBusy() const;
    // Writes the image file's changes to disk.
    void Flush();

private:
    explicit NorFlash(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace rux::sim
