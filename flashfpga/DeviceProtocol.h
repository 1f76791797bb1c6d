// The NOR command set as the engine speaks it through the carrier's word port:
// unlock-cycle sequences, toggle-bit status decoding, completion waits paced by
// the device's own times, 32-byte write-buffer bursts sent back to back with the
// check of each burst riding in front of the next, and the progress they report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "IFFlashFpga.h"

namespace rux::flash {

class TransferWatchdog;

// The flash status the engine keeps as its last one.
enum FlashStatus : int {
    StatusUnknown = 0,
    StatusReady = 1,
    StatusBusy = 2,
    StatusTimeLimit = 3,
    StatusSuspended = 4,
    StatusBufferAborted = 5,
    StatusRetrieve = 6,
    StatusVerify = 7,
    StatusByteCount = 8,
    StatusWriteFailed = 9,
    StatusReadFailed = 10,
};
const char* StatusText(int status);

enum class WaitMode : int { WriteBuffer = 2, SectorErase = 3, ChipErase = 4 };

constexpr uint32_t kBurstSize = 32;
constexpr uint32_t kSizeExponentAddress = 0x4E;
// A chip erase is shown against the device's typical time, or against this many
// seconds when its query table names none: the device gives no progress.
constexpr uint32_t kEraseScaleSeconds = 300;

// Device time after which a wait gives up with "Device busy", for a device whose
// query table names no times of its own; far beyond any healthy part.
constexpr uint64_t kBufferTimeLimitMs = 10'000;
constexpr uint64_t kSectorTimeLimitMs = 120'000;
constexpr uint64_t kChipTimeLimitMs = 3'600'000;

// How long the device takes, from its query table: the typical time is waited
// before the first status poll, the limit ends a wait with "Device busy".
struct DeviceTiming {
    uint64_t bufferTypicalUs = 0;  // 0: unknown, poll at once
    uint64_t bufferMaxUs = 0;      // 0: unknown
    uint64_t bufferLimitUs = kBufferTimeLimitMs * 1000;
    uint64_t sectorTypicalUs = 0;
    uint64_t sectorLimitUs = kSectorTimeLimitMs * 1000;
    uint64_t chipTypicalUs = 0;
    uint64_t chipLimitUs = kChipTimeLimitMs * 1000;
};
// The query table's time fields (byte offsets 0x40 ... 0x4C of the query area:
// typical 2^n us per buffer, 2^n ms per sector and chip erase, then the maxima as
// 2^n times the typical). A limit is twice the maximum plus a margin; fields that
// are 0 keep the defaults above.
DeviceTiming TimingFromQuery(const uint8_t (&fields)[15]);

// What went over the port, for measurements.
struct DeviceCounters {
    uint64_t sends = 0;
    uint64_t receives = 0;
    uint64_t bursts = 0;
    uint64_t restarts = 0;  // bursts sent again: they reached a busy device and were lost
    uint64_t busyChecks = 0;  // checks that found the device still at a burst
};

// The times this engine has seen its chip take, which may differ from the
// stated ones either way (a part warms up and wears). 0: not seen yet, the
// stated typical time serves.
struct ChipPace {
    uint64_t bufferUs = 0;       // what a burst is given before its check
    uint64_t bufferFloorUs = 0;  // a check this long after a burst found it still busy
    uint64_t sectorUs = 0;
    uint64_t chipUs = 0;
    uint32_t batchBursts = 0;    // bursts whose answers are fetched together
    // A pace shorter than the one a whole batch last went through clean is a
    // probe: that clean pace, the last probe that met a busy chip, and how many
    // clean batches must pass before a pace that short is tried again (twice
    // as many after each failed try).
    uint64_t cleanBufferUs = 0;
    uint64_t failedProbeUs = 0;
    uint32_t probeHold = 0;
    uint32_t probeGap = 0;
    uint64_t exchangeUs = 0;     // the least one send and receive has taken
};

// One engine's way to its flash: the port, the watchdog that watches it, the
// current progress sink and the wait flags.
struct DeviceBus {
    FlashPortFunctions port{};
    void* portContext = nullptr;
    TransferWatchdog* watchdog = nullptr;  // null: transfers are not watched
    FlashProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    bool eraseInProgress = false;  // only for the duration of a chip erase
    bool writeBuffer = false;      // while waiting for a write-buffer program
    DeviceTiming timing;
    ChipPace pace;
    DeviceCounters counters;
};

// The port's traits (FLASH_PORT_* flags).
unsigned PortTraits(const DeviceBus& bus);

// Words for one send: bus-write pairs and read requests in order.
class PortWords {
public:
    void Write(uint32_t address, uint32_t value);
    void Write(std::span<const AddressValue> pairs);
    void Read(uint32_t address, uint32_t count = 1);
    std::span<const uint32_t> Words() const { return m_words; }
    uint32_t Reads() const { return m_reads; }
    bool Empty() const { return m_words.empty(); }
    void Clear();

private:
    std::vector<uint32_t> m_words;
    uint32_t m_reads = 0;
};

// One send, then (when it asked for any) one receive of its answers' low bytes.
// StatusReady, or StatusWriteFailed / StatusReadFailed for the transfer that
// failed (a send of read requests only counts as a read).
int Exchange(DeviceBus& bus, const PortWords& words, std::vector<uint8_t>& answers);
// After a failed transfer the chip may be left in the middle of a command:
// reset, abort reset twice and reset again bring it back to reading its array
// from any state. Best effort; its own failure is not reported.
void RecoverReadMode(DeviceBus& bus);

// One send of the pairs in order; 0 = success.
int SendCommand(DeviceBus& bus, std::span<const AddressValue> pairs);
// count consecutive flash bytes, in batches of one send and one receive; 0 = success.
int ReadBytes(DeviceBus& bus, uint32_t address, uint8_t* buffer, uint32_t count);
// Kind 0 to the current sink (nothing when none): 100 - trunc(remaining/total*100).
void ReportProgress(DeviceBus& bus, uint32_t remaining, uint32_t total);

// From four reads of one address: the first two show whether DQ6 toggles, the
// other two confirm what the first pair suggested.
int DecodeStatus(const uint8_t (&reads)[4], bool writeBuffer);
int ReadStatus(DeviceBus& bus, uint32_t address);
// Waits until a little before the time this chip was seen to take (at first
// its stated typical time) from commandSentUs (now when 0), then polls at
// pollAddress, finely at first and with back-off once the device is later
// than usual, until the device is done or past its limit; what it took is
// learned for the next wait. Compares the bytes read back from verifyAddress
// (read in the same exchange as the status) with expected (1 byte for erases,
// the burst for writes).
int WaitForCompletion(DeviceBus& bus, uint32_t pollAddress, uint32_t verifyAddress,
                      std::span<const uint8_t> expected, WaitMode mode, uint64_t commandSentUs = 0);

int ChipErase(DeviceBus& bus);
int SectorErase(DeviceBus& bus, uint32_t sectorAddress);
// Sectors first ... last (inclusive), reporting after each one.
int EraseSectors(DeviceBus& bus, uint32_t firstSector, uint32_t lastSector, uint32_t sectorSize);
// 1 <= data.size() <= 32, never crossing a 32-byte boundary.
int ProgramBurst(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data);
int ProgramRange(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data);

struct DeviceQuery {
    bool answered = false;     // the query's transfers went through
    uint8_t sizeExponent = 0;  // 0 when any step failed
    DeviceTiming timing;
};
// Query mode, the time fields and the size exponent, back to read mode: one
// send and one receive.
DeviceQuery QueryDevice(DeviceBus& bus);
uint8_t QuerySizeExponent(DeviceBus& bus);

}  // namespace rux::flash
