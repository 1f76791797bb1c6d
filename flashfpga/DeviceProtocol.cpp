#include "DeviceProtocol.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "EngineClock.h"

namespace rux::flash {
namespace {

constexpr uint32_t kUnlock1 = 0xAAA;
constexpr uint32_t kUnlock2 = 0x555;

constexpr std::array<AddressValue, 1> kQueryMode{{{kUnlock1, 0x98}}};
constexpr std::array<AddressValue, 1> kResetToRead{{{0x000, 0xF0}}};
constexpr std::array<AddressValue, 6> kChipErase{{{kUnlock1, 0xAA},
                                                  {kUnlock2, 0x55},
                                                  {kUnlock1, 0x80},
                                                  {kUnlock1, 0xAA},
                                                  {kUnlock2, 0x55},
                                                  {kUnlock1, 0x10}}};
// The last pair's address is the sector being erased.
constexpr std::array<AddressValue, 6> kSectorErase{{{kUnlock1, 0xAA},
                                                    {kUnlock2, 0x55},
                                                    {kUnlock1, 0x80},
                                                    {kUnlock1, 0xAA},
                                                    {kUnlock2, 0x55},
                                                    {0, 0x30}}};
constexpr std::array<AddressValue, 3> kBufferAbortReset{{{kUnlock1, 0xAA},
                                                         {kUnlock2, 0x55},
                                                         {kUnlock1, 0xF0}}};
// The last pair's address is the burst start.
constexpr std::array<AddressValue, 3> kWriteToBuffer{{{kUnlock1, 0xAA},
                                                      {kUnlock2, 0x55},
                                                      {0, 0x25}}};
constexpr uint32_t kProgramConfirm = 0x29;

constexpr uint8_t kToggleBit = 0x40;   // DQ6: toggles while busy
constexpr uint8_t kSuspendBit = 0x04;  // DQ2: toggles while erase is suspended
constexpr uint8_t kAbortBit = 0x02;    // DQ1: write-buffer abort
constexpr uint8_t kLimitBit = 0x20;    // DQ5: time limit exceeded

struct StatusTextEntry {
    int status;
    const char* text;
};
constexpr std::array<StatusTextEntry, 10> kStatusTexts{{
    {StatusReady, "Device not busy"},
    {StatusBusy, "Device busy"},
    {StatusTimeLimit, "Time limits exceeded"},
    {StatusSuspended, "Operation suspended"},
    {StatusBufferAborted, "Write buffer operation aborted"},
    {StatusRetrieve, "Problem to retrieve the status"},
    {StatusVerify, "Verification error"},
    {StatusByteCount, "Number of bytes per operation is wrong"},
    {StatusWriteFailed, "Error when writing from the flash"},
    {StatusReadFailed, "Error when reading from the flash"},
}};

bool ReadByte(DeviceBus& bus, uint32_t address, uint8_t& value) {
    return bus.read != nullptr && bus.read(address, &value, 1) == 0;
}

bool ReadPair(DeviceBus& bus, uint32_t address, uint8_t& first, uint8_t& second) {
    return ReadByte(bus, address, first) && ReadByte(bus, address, second);
}

uint64_t TimeLimitMs(WaitMode mode) {
    switch (mode) {
    case WaitMode::WriteBuffer: return kBufferTimeLimitMs;
    case WaitMode::SectorErase: return kSectorTimeLimitMs;
    case WaitMode::ChipErase: return kChipTimeLimitMs;
    }
    return kChipTimeLimitMs;
}

// Seconds left on the chip-erase scale; an erase outlasting the scale stays at
// its end instead of wrapping round to a meaningless figure.
uint32_t EraseRemaining(uint64_t startSeconds) {
    const uint64_t elapsed = NowMs() / 1000 - startSeconds;
    return elapsed >= kEraseScaleSeconds ? 0 : static_cast<uint32_t>(kEraseScaleSeconds - elapsed);
}

}  // namespace

const char* StatusText(int status) {
    for (const auto& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    return "Status unknown";
}

DeviceBus& ProcessBus() {
    static DeviceBus bus;
    return bus;
}

int SendCommand(DeviceBus& bus, std::span<const AddressValue> pairs) {
    if (bus.write == nullptr) return 1;
    // The callback takes a mutable array; never hand it our constant tables.
    std::array<AddressValue, 40> copy{};
    if (pairs.size() > copy.size()) return 1;
    std::copy(pairs.begin(), pairs.end(), copy.begin());
    return bus.write(copy.data(), static_cast<int>(pairs.size() * sizeof(AddressValue)));
}

void ReportProgress(DeviceBus& bus, uint32_t remaining, uint32_t total) {
    if (bus.progress == nullptr || total == 0) return;
    const float share = static_cast<float>(remaining) / static_cast<float>(total) * 100.0f;
    const int percent = 100 - static_cast<int>(share);
    bus.progress(0, percent, static_cast<int>(total), bus.progressContext);
}

int ReadStatus(DeviceBus& bus, uint32_t address) {
    uint8_t r1 = 0, r2 = 0;
    if (!ReadPair(bus, address, r1, r2)) return StatusReadFailed;
    if (((r1 ^ r2) & kToggleBit) == 0) {
        if (!ReadPair(bus, address, r1, r2)) return StatusReadFailed;
        return ((r1 ^ r2) & kSuspendBit) != 0 ? StatusSuspended : StatusReady;
    }
    if (bus.writeBuffer && (r2 & kAbortBit) != 0) {
        if (!ReadPair(bus, address, r1, r2)) return StatusReadFailed;
        return (((r1 ^ r2) & kToggleBit) != 0 && (r2 & kAbortBit) != 0) ? StatusBufferAborted
                                                                         : StatusBusy;
    }
    if ((r2 & kLimitBit) != 0) {
        if (!ReadPair(bus, address, r1, r2)) return StatusReadFailed;
        return (((r1 ^ r2) & kToggleBit) != 0 && (r2 & kLimitBit) != 0) ? StatusTimeLimit
                                                                         : StatusBusy;
    }
    return StatusBusy;
}

int WaitForCompletion(DeviceBus& bus, uint32_t pollAddress, uint32_t verifyAddress,
                      std::span<const uint8_t> expected, WaitMode mode) {
    bus.writeBuffer = mode == WaitMode::WriteBuffer;
    const uint64_t startMs = NowMs();
    const uint64_t startSeconds = startMs / 1000;
    const uint64_t limitMs = TimeLimitMs(mode);

    int status = StatusBusy;
    uint32_t remaining = kEraseScaleSeconds;
    for (uint32_t polls = 0; status == StatusBusy && polls < 0xFFFFFFFEu; ++polls) {
        status = ReadStatus(bus, pollAddress);
        const uint64_t nowMs = NowMs();
        if (bus.eraseInProgress) {
            remaining = EraseRemaining(startSeconds);
            ReportProgress(bus, remaining, kEraseScaleSeconds);
        }
        if (status == StatusBusy && nowMs - startMs > limitMs) break;
    }
    bus.writeBuffer = false;
    if (status == StatusReadFailed) return StatusReadFailed;

    // The whole burst is compared, not only its last byte: a burst over unerased
    // data can end on a byte that happens to match.
    std::array<uint8_t, kBurstSize> readBack{};
    const size_t count = std::min(expected.size(), readBack.size());
    if (bus.read == nullptr || bus.read(verifyAddress, readBack.data(), static_cast<int>(count)) != 0)
        return StatusReadFailed;

    if (status == StatusReady) {
        if (bus.eraseInProgress) {
            // The device finished before the scale ran out: fill the bar.
            for (uint32_t r = remaining; r-- > 1;) ReportProgress(bus, r, kEraseScaleSeconds);
        }
        return std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count),
                          readBack.begin())
                   ? StatusReady
                   : StatusVerify;
    }
    if (status == StatusBufferAborted)
        return SendCommand(bus, kBufferAbortReset) != 0 ? StatusWriteFailed : StatusBufferAborted;
    return SendCommand(bus, kResetToRead) != 0 ? StatusWriteFailed : status;
}

int ChipErase(DeviceBus& bus) {
    struct EraseFlag {
        DeviceBus& bus;
        explicit EraseFlag(DeviceBus& b) : bus(b) { bus.eraseInProgress = true; }
        ~EraseFlag() { bus.eraseInProgress = false; }
    } flag(bus);
    if (SendCommand(bus, kChipErase) != 0) return StatusWriteFailed;
    constexpr uint8_t erased[1] = {0xFF};
    const int result = WaitForCompletion(bus, 0, 0, erased, WaitMode::ChipErase);
    if (result == StatusReady || result == StatusWriteFailed || result == StatusReadFailed)
        return result;
    if (SendCommand(bus, kResetToRead) != 0) return StatusWriteFailed;
    return result;
}

int SectorErase(DeviceBus& bus, uint32_t sectorAddress) {
    auto command = kSectorErase;
    command.back().nAddress = sectorAddress;
    if (SendCommand(bus, command) != 0) return StatusWriteFailed;
    constexpr uint8_t erased[1] = {0xFF};
    return WaitForCompletion(bus, sectorAddress, sectorAddress, erased, WaitMode::SectorErase);
}

int EraseSectors(DeviceBus& bus, uint32_t firstSector, uint32_t lastSector, uint32_t sectorSize) {
    if (lastSector < firstSector) return StatusReady;
    const uint64_t total = (uint64_t{lastSector} - firstSector + 1) * sectorSize;
    for (uint32_t sector = firstSector;; ++sector) {
        const int status = SectorErase(bus, sector * sectorSize);
        if (status != StatusReady) return status;
        ReportProgress(bus, static_cast<uint32_t>(uint64_t{lastSector - sector} * sectorSize),
                       static_cast<uint32_t>(total));
        if (sector == lastSector) break;
    }
    return StatusReady;
}

int ProgramBurst(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data) {
    if (data.empty()) return StatusReady;
    if (data.size() > kBurstSize) return StatusByteCount;
    const auto n = static_cast<uint32_t>(data.size());

    auto open = kWriteToBuffer;
    open.back().nAddress = address;
    const std::array<AddressValue, 1> wordCount{{{address, n - 1}}};
    std::array<AddressValue, kBurstSize> pairs{};
    for (uint32_t i = 0; i < n; ++i) pairs[i] = {address + i, data[i]};
    const std::array<AddressValue, 1> confirm{{{address + n - 1, kProgramConfirm}}};

    if (SendCommand(bus, open) != 0 || SendCommand(bus, wordCount) != 0 ||
        SendCommand(bus, std::span<const AddressValue>(pairs.data(), n)) != 0 ||
        SendCommand(bus, confirm) != 0)
        return StatusWriteFailed;
    return WaitForCompletion(bus, address + n - 1, address, data, WaitMode::WriteBuffer);
}

int ProgramRange(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data) {
    const auto total = static_cast<uint32_t>(data.size());
    uint32_t done = 0;
    if (address % kBurstSize != 0) {
        const uint32_t first = std::min(kBurstSize - address % kBurstSize, total);
        const int status = ProgramBurst(bus, address, data.first(first));
        if (status != StatusReady) return status;
        done = first;
        if (done == total) return StatusReady;
        ReportProgress(bus, total - done, total);
    }
    while (total - done >= kBurstSize) {
        const int status = ProgramBurst(bus, address + done, data.subspan(done, kBurstSize));
        if (status != StatusReady) return status;
        done += kBurstSize;
        // A range that is one aligned burst completes by itself and reports nothing.
        if (!(done == total && done == kBurstSize)) ReportProgress(bus, total - done, total);
    }
    if (done < total) {
        const int status = ProgramBurst(bus, address + done, data.subspan(done));
        if (status != StatusReady) return status;
        if (done > 0) ReportProgress(bus, 0, total);
    }
    return StatusReady;
}

uint8_t QuerySizeExponent(DeviceBus& bus, FlashReadCallback read) {
    bool ok = SendCommand(bus, kQueryMode) == 0 && SendCommand(bus, kQueryMode) == 0;
    uint8_t exponent = 0;
    if (ok) ok = read != nullptr && read(kSizeExponentAddress, &exponent, 1) == 0;
    // Back to read mode even after a failure, so the array stays readable.
    const bool reset = SendCommand(bus, kResetToRead) == 0 && SendCommand(bus, kResetToRead) == 0;
    return ok && reset ? exponent : 0;
}

}  // namespace rux::flash
