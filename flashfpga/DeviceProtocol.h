// The NOR command set as the engine speaks it through its two transfer callbacks:
// unlock-cycle sequences, toggle-bit status decoding, completion waits, 32-byte
// write-buffer bursts and the progress they report.
#pragma once

#include <cstdint>
#include <span>

#include "IFFlashFpga.h"

namespace rux::flash {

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

// Callbacks, progress sink and flags shared by every engine of the process; the
// protocol functions take it explicitly so that a test can drive its own.
struct DeviceBus {
    FlashWriteCallback write = nullptr;
    FlashReadCallback read = nullptr;
    FlashProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    bool eraseInProgress = false;  // only for the duration of a chip erase
    bool writeBuffer = false;      // while waiting for a write-buffer program
};
DeviceBus& ProcessBus();

constexpr uint32_t kBurstSize = 32;
constexpr uint32_t kSizeExponentAddress = 0x4E;
// A chip erase is shown against this many seconds: the device gives no progress.
constexpr uint32_t kEraseScaleSeconds = 300;

// Device time after which a wait gives up with "Device busy" instead of polling
// for ever a device that never finishes; far beyond any healthy part.
constexpr uint64_t kBufferTimeLimitMs = 10'000;
constexpr uint64_t kSectorTimeLimitMs = 120'000;
constexpr uint64_t kChipTimeLimitMs = 3'600'000;

// One write-callback call with the pairs in order; 0 = success.
int SendCommand(DeviceBus& bus, std::span<const AddressValue> pairs);
// Kind 0 to the current sink (nothing when none): 100 - trunc(remaining/total*100).
void ReportProgress(DeviceBus& bus, uint32_t remaining, uint32_t total);

int ReadStatus(DeviceBus& bus, uint32_t address);
// Polls at pollAddress until the device is done, then compares the bytes read
// back from verifyAddress with expected (1 byte for erases, the burst for writes).
int WaitForCompletion(DeviceBus& bus, uint32_t pollAddress, uint32_t verifyAddress,
                      std::span<const uint8_t> expected, WaitMode mode);

int ChipErase(DeviceBus& bus);
int SectorErase(DeviceBus& bus, uint32_t sectorAddress);
// Sectors first ... last (inclusive), reporting after each one.
int EraseSectors(DeviceBus& bus, uint32_t firstSector, uint32_t lastSector, uint32_t sectorSize);
// 1 <= data.size() <= 32, never crossing a 32-byte boundary.
int ProgramBurst(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data);
int ProgramRange(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data);
// The device-size exponent from the query area, or 0 when any step failed. The
// read goes through the given function so that table reads can be watched.
uint8_t QuerySizeExponent(DeviceBus& bus, FlashReadCallback read);

}  // namespace rux::flash
