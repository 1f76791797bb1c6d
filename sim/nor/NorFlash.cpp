/*
 * Simulates a byte-mode NOR flash chip on a bus. BusWrite, BusRead and Cycles drive a command
 * state machine in Impl that decodes unlock sequences, programs through a write buffer, erases one
 * sector or the whole chip, and answers CFI query and autoselect reads. Busy operations get a
 * deadline from a SimClock and take effect lazily, when a read, write or observer calls Settle.
 * The transfer entry points (WriteTransfer, ReadTransfer, TakeTransfer) first apply injectable
 * faults: power loss, counted failures, and hangs that AbortTransfer releases. All mutable state
 * sits behind Impl's one mutex, and Cycles holds that mutex across several bus cycles so no other
 * caller can split a command sequence.
 */
#include "NorFlash.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "NorStorage.h"

namespace rux::sim {

namespace {

// Command cycles decode only the low address lines (A-1..A10 in byte mode); the
// upper lines are don't-care, as on the real parts.
constexpr uint32_t kCommandAddressMask = 0xFFF;
// Compared against the address after masking with kCommandAddressMask, so 0x10AAA also matches:
// 0x10AAA & 0xFFF is 0xAAA.
constexpr uint32_t kUnlockAddress1 = 0xAAA;
constexpr uint32_t kUnlockAddress2 = 0x555;

namespace cmd {
constexpr uint8_t kUnlock1 = 0xAA;
constexpr uint8_t kUnlock2 = 0x55;
constexpr uint8_t kEraseSetup = 0x80;
constexpr uint8_t kChipErase = 0x10;
constexpr uint8_t kSectorErase = 0x30;
// Same byte as kSectorErase; the state decides its meaning. In EraseUnlock2 it starts a sector
// erase, and in EraseSuspended it resumes one.
constexpr uint8_t kEraseResume = 0x30;
constexpr uint8_t kEraseSuspend = 0xB0;
constexpr uint8_t kAutoselect = 0x90;
constexpr uint8_t kCfiQuery = 0x98;
constexpr uint8_t kByteProgram = 0xA0;
constexpr uint8_t kWriteToBuffer = 0x25;
constexpr uint8_t kProgramBuffer = 0x29;
constexpr uint8_t kReset = 0xF0;
}  // namespace cmd

namespace dq {
// Status bits that StatusRead puts together while the part is busy or has failed.
constexpr uint8_t kDataPolling = 0x80;  // DQ7
constexpr uint8_t kToggle = 0x40;       // DQ6
constexpr uint8_t kTimeLimit = 0x20;    // DQ5
constexpr uint8_t kEraseTimer = 0x08;   // DQ3
constexpr uint8_t kEraseToggle = 0x04;  // DQ2
constexpr uint8_t kBufferAbort = 0x02;  // DQ1
}  // namespace dq

// CheckExponent rejects anything outside 17..31. At 31 the size 1 << exponent still fits in a
// uint32_t.
constexpr int kMinSizeExponent = 17;  // one sector
constexpr int kMaxSizeExponent = 31;  // addresses are 32-bit

// Busy covers both programming and erasing; Impl::operation tells which one is running. The Unlock
// and Erase states each count one received cycle of a multi-cycle command.
enum class State {
    ReadArray,
    Unlock1,
    Unlock2,
    EraseSetup,
    EraseUnlock1,
    EraseUnlock2,
    ByteProgram,
    BufferCount,
    BufferLoad,
    BufferConfirm,
    Busy,
    EraseSuspended,
    TimeLimitFailed,
    BufferAborted,
    AbortUnlock1,
    AbortUnlock2,
    Query,
    Autoselect,
};

enum class Operation { None, Program, SectorErase, ChipErase };

// Returns the smallest n with 2^n >= value, capped at 63. Both 0 and 1 give 0, and 300 gives 9
// because 256 < 300 <= 512.
int Log2Ceil(uint64_t value) {
    int n = 0;
    while ((uint64_t{1} << n) < value && n < 63) ++n;
    return n;
}

// Runs before any Impl or storage is built, so a bad exponent throws std::invalid_argument and
// allocates nothing.
void CheckExponent(int sizeExponent) {
    if (sizeExponent < kMinSizeExponent || sizeExponent > kMaxSizeExponent) {
        throw std::invalid_argument("flash size exponent " + std::to_string(sizeExponent) +
                                    " outside " + std::to_string(kMinSizeExponent) + ".." +
                                    std::to_string(kMaxSizeExponent));
    }
}

}  // namespace

struct NorFlash::Impl {
    Impl(int exponent, const NorTiming& deviceTiming, std::shared_ptr<SimClock> simClock)
        : sizeExponent(exponent),
          addressMask(static_cast<uint32_t>((uint64_t{1} << exponent) - 1)),
          timing(deviceTiming),
          clock(simClock ? std::move(simClock) : std::make_shared<RealClock>()) {
        // Runs last in the constructor because the table reads timing and sizeExponent, which are
        // set just before it.
        BuildCfi();
    }

    // Assigned by OpenImage or CreateInMemory after construction. Array() dereferences it, so
    // nothing may touch the array before then.
    std::unique_ptr<NorStorage> storage;
    int sizeExponent = 0;
    uint32_t addressMask = 0;
    NorTiming timing;
    std::shared_ptr<SimClock> clock;

    std::mutex mutex;
    std::condition_variable released;
    // AbortTransfer increments it. A hanging transfer waits until it differs from the value
    // captured when the wait began.
    uint64_t abortGeneration = 0;
    NorFaults faults;
    NorCounters counters;

    State state = State::ReadArray;
    Operation operation = Operation::None;
    // An absolute time on the SimClock, in nanoseconds, at which Settle may finish the operation.
    uint64_t busyUntilNs = 0;
    // Time still owed when a sector erase was suspended. Resume adds it to the current time.
    uint64_t suspendedRemainingNs = 0;
    uint32_t eraseSector = 0;
    // Toggle bits: StatusRead flips DQ6 on every status read, and DQ2 only while an erase is
    // running and the address lies in the erasing sector.
    uint8_t dq6 = 0;
    uint8_t dq2 = 0;

    // The write buffer being loaded or programmed.
    uint32_t bufferSector = 0;
    uint32_t bufferPage = 0;
    uint32_t bufferRemaining = 0;
    // Bit i is set when slot i of bufferPage holds a loaded byte. The 32-bit mask and the shifts
    // 1u << slot need kWriteBufferSize to be a power of two and at most 32.
    uint32_t bufferLoadedMask = 0;
    std::array<uint8_t, kWriteBufferSize> bufferData{};
    // The confirm cycle must come at lastAddress. The complement of lastData drives DQ7 data
    // polling.
    uint32_t lastAddress = 0;
    uint8_t lastData = 0xFF;

    // Indexed by CFI offset. ReadCfi returns 0 past its end.
    std::array<uint8_t, 0x50> cfi{};

    uint8_t* Array() { return storage->Data(); }
    uint32_t SectorOf(uint32_t address) const { return address / kSectorSize; }

    void BuildCfi() {
        auto put16 = [this](size_t at, uint32_t v) {
            cfi[at] = static_cast<uint8_t>(v);
            cfi[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        cfi[0x10] = 'Q';
        cfi[0x11] = 'R';
        cfi[0x12] = 'Y';
        put16(0x13, 0x0002);  // the common command set
        put16(0x15, 0x0040);  // primary extended table
        cfi[0x1B] = 0x27;     // Vcc 2.7 .. 3.6 V
        cfi[0x1C] = 0x36;
        cfi[0x1F] = 0x06;  // typical times: 2^N us byte, 2^N us buffer, 2^N ms sector, 2^N ms chip
        // A nonzero statedBufferProgramNs lets the table advertise a typical buffer time other
        // than the simulated one.
        const uint64_t statedBufferNs = timing.statedBufferProgramNs != 0 ? timing.statedBufferProgramNs
                                                                           : timing.bufferProgramNs;
        cfi[0x20] = static_cast<uint8_t>(Log2Ceil(statedBufferNs / 1000));
        // Timings are in nanoseconds and the fields want exponents of microseconds or
        // milliseconds. Example: sectorEraseNs 500,000,000 is 500 ms, which gives Log2Ceil 9,
        // since 512 >= 500.
        cfi[0x21] = static_cast<uint8_t>(Log2Ceil(timing.sectorEraseNs / 1'000'000));
        cfi[0x22] = static_cast<uint8_t>(Log2Ceil(timing.chipEraseNs / 1'000'000));
        cfi[0x23] = 0x03;  // maxima: 2^N times the typical
        cfi[0x24] = 0x05;
        cfi[0x25] = 0x03;
        cfi[0x26] = 0x03;
        cfi[0x27] = static_cast<uint8_t>(sizeExponent);
        put16(0x28, 0x0002);  // x8/x16 interface
        put16(0x2A, Log2Ceil(kWriteBufferSize));
        cfi[0x2C] = 1;  // one region of uniform sectors
        // The region field holds one less than the number of sectors.
        put16(0x2D, (uint32_t{1} << sizeExponent) / kSectorSize - 1);
        // Sector size in units of 256 bytes.
        put16(0x2F, kSectorSize / 256);
        cfi[0x40] = 'P';
        cfi[0x41] = 'R';
        cfi[0x42] = 'I';
        cfi[0x43] = '1';
        cfi[0x44] = '3';
    }

    // In byte mode the query table sits on even addresses; odd ones read the upper
    // half of the x16 word, which is 0.
    uint8_t ReadCfi(uint32_t address) const {
        // Example: address 0x20 gives offset 0x10, the 'Q'; address 0x21 gives 0.
        if ((address & 1) != 0) return 0;
        uint32_t offset = address >> 1;
        return offset < cfi.size() ? cfi[offset] : 0;
    }

    uint8_t ReadAutoselect(uint32_t address) const {
        // Only the low 8 address bits are decoded, so these ids repeat throughout the array.
        switch (address & 0xFF) {
            case 0x00: return 0x01;  // manufacturer
            case 0x02: return 0x7E;  // device, three-cycle id
            case 0x1C: return 0x22;
            case 0x1E: return 0x01;
            default: return 0;
        }
    }

    // Only records the operation and its deadline. Its effect on the array comes later in Finish,
    // so reads during the busy time see status and the array keeps its old contents.
    void StartBusy(Operation op, uint64_t durationNs) {
        operation = op;
        state = State::Busy;
        busyUntilNs = clock->NowNs() + durationNs;
    }

    void Finish() {
        if (faults.exceedTimeLimit) {
            // The embedded algorithm gave up: contents are left as they were and the
            // part waits for a reset with DQ5 raised.
            state = State::TimeLimitFailed;
            return;
        }
        uint8_t* array = Array();
        switch (operation) {
            case Operation::Program:
                for (uint32_t i = 0; i < kWriteBufferSize; ++i) {
                    // NOR programming only clears bits.
                    if ((bufferLoadedMask >> i) & 1) array[bufferPage + i] &= bufferData[i];
                }
                break;
            case Operation::SectorErase:
                std::memset(array + size_t{eraseSector} * kSectorSize, 0xFF, kSectorSize);
                break;
            case Operation::ChipErase:
                std::memset(array, 0xFF, storage->Size());
                break;
            case Operation::None:
                break;
        }
        operation = Operation::None;
        state = State::ReadArray;
    }

    // Busy time is judged lazily, whenever the bus or an observer looks.
    void Settle() {
        // With faults.stuckBusy set, the part stays Busy however much time passes.
        if (state == State::Busy && !faults.stuckBusy && clock->NowNs() >= busyUntilNs) Finish();
    }

    bool InErasingSector(uint32_t address) const {
        return operation == Operation::ChipErase ||
               (operation == Operation::SectorErase && SectorOf(address) == eraseSector);
    }

    // DQ7 is the complement of the last datum's top bit while programming or after a buffer abort.
    // For lastData 0x80 that bit is 0. DQ6 flips before it is ORed in, so the first status read
    // after a fresh start shows 0x40.
    uint8_t StatusRead(uint32_t address) {
        uint8_t status = 0;
        bool programming = operation == Operation::Program || state == State::BufferAborted ||
                           state == State::AbortUnlock1 || state == State::AbortUnlock2;
        if (programming) status |= static_cast<uint8_t>(~lastData) & dq::kDataPolling;
        dq6 ^= dq::kToggle;
        status |= dq6;
        if (state == State::TimeLimitFailed) status |= dq::kTimeLimit;
        if (operation == Operation::SectorErase || operation == Operation::ChipErase) {
            status |= dq::kEraseTimer;
            if (InErasingSector(address)) dq2 ^= dq::kEraseToggle;
            status |= dq2;
        }
        if (state == State::BufferAborted || state == State::AbortUnlock1 ||
            state == State::AbortUnlock2) {
            status |= dq::kBufferAbort;
        }
        return status;
    }

    void AbortBuffer() {
        state = State::BufferAborted;
        operation = Operation::None;
    }

    void Write(uint32_t address, uint8_t value) {
        // Settling first makes a command that arrives after the deadline see ReadArray instead of
        // Busy.
        Settle();
        ++counters.busWrites;
        // The address is folded into the device size first; command decoding then looks only at
        // the low 12 bits, while buffer and erase cycles use the full folded address.
        address &= addressMask;
        const uint32_t command = address & kCommandAddressMask;
        auto is = [&](uint32_t at, uint8_t v) { return command == at && value == v; };

        switch (state) {
            case State::ReadArray:
                // Stray writes are ignored, as a real part ignores them.
                if (is(kUnlockAddress1, cmd::kUnlock1)) state = State::Unlock1;
                else if (is(kUnlockAddress1, cmd::kCfiQuery)) state = State::Query;
                break;
            case State::Unlock1:
                state = is(kUnlockAddress2, cmd::kUnlock2) ? State::Unlock2 : State::ReadArray;
                break;
            case State::Unlock2:
                if (is(kUnlockAddress1, cmd::kEraseSetup)) {
                    state = State::EraseSetup;
                } else if (is(kUnlockAddress1, cmd::kAutoselect)) {
                    state = State::Autoselect;
                } else if (is(kUnlockAddress1, cmd::kByteProgram)) {
                    state = State::ByteProgram;
                } else if (value == cmd::kWriteToBuffer) {
                    state = State::BufferCount;
                    bufferSector = SectorOf(address);
                    bufferLoadedMask = 0;
                    // Resets polling so that DQ7 reads as 0 until a byte is loaded.
                    lastData = 0xFF;
                } else {
                    state = State::ReadArray;
                }
                break;
            case State::EraseSetup:
                state = is(kUnlockAddress1, cmd::kUnlock1) ? State::EraseUnlock1 : State::ReadArray;
                break;
            case State::EraseUnlock1:
                state = is(kUnlockAddress2, cmd::kUnlock2) ? State::EraseUnlock2 : State::ReadArray;
                break;
            case State::EraseUnlock2:
                if (is(kUnlockAddress1, cmd::kChipErase)) {
                    StartBusy(Operation::ChipErase, timing.chipEraseNs);
                } else if (value == cmd::kSectorErase) {
                    eraseSector = SectorOf(address);
                    StartBusy(Operation::SectorErase, timing.sectorEraseNs);
                } else {
                    state = State::ReadArray;
                }
                break;
            case State::ByteProgram:
                // A single byte reuses the buffer path, with one mask bit set, and takes
                // bufferProgramNs.
                bufferPage = address & ~(kWriteBufferSize - 1);
                bufferLoadedMask = 1u << (address & (kWriteBufferSize - 1));
                bufferData[address & (kWriteBufferSize - 1)] = value;
                lastAddress = address;
                lastData = value;
                StartBusy(Operation::Program, timing.bufferProgramNs);
                break;
            case State::BufferCount:
                // The value is the byte count minus one: 3 means 4 loads follow. A count of
                // kWriteBufferSize or more, or a cycle in another sector, aborts.
                if (SectorOf(address) != bufferSector || value >= kWriteBufferSize) {
                    AbortBuffer();
                } else {
                    bufferRemaining = uint32_t{value} + 1;
                    state = State::BufferLoad;
                }
                break;
            case State::BufferLoad: {
                const uint32_t page = address & ~(kWriteBufferSize - 1);
                // The first load picks the page. Later loads must fall in that same page and
                // sector, or the buffer aborts.
                if (SectorOf(address) != bufferSector ||
                    (bufferLoadedMask != 0 && page != bufferPage)) {
                    AbortBuffer();
                    break;
                }
                if (bufferLoadedMask == 0) bufferPage = page;
                const uint32_t slot = address & (kWriteBufferSize - 1);
                bufferData[slot] = value;
                bufferLoadedMask |= 1u << slot;
                lastAddress = address;
                lastData = value;
                if (--bufferRemaining == 0) state = State::BufferConfirm;
                break;
            }
            case State::BufferConfirm:
                // Anything but the confirm at the last loaded address (one datum too
                // many included) aborts the buffer.
                if (address == lastAddress && value == cmd::kProgramBuffer) {
                    StartBusy(Operation::Program, timing.bufferProgramNs);
                } else {
                    AbortBuffer();
                }
                break;
            case State::Busy:
                // Only a sector erase can be suspended. Every other write during Busy is ignored.
                if (value == cmd::kEraseSuspend && operation == Operation::SectorErase) {
                    const uint64_t now = clock->NowNs();
                    // Clamped at zero when the deadline has already passed, so a resume then
                    // finishes on the next Settle.
                    suspendedRemainingNs = busyUntilNs > now ? busyUntilNs - now : 0;
                    state = State::EraseSuspended;
                }
                break;
            case State::EraseSuspended:
                if (value == cmd::kEraseResume) {
                    state = State::Busy;
                    busyUntilNs = clock->NowNs() + suspendedRemainingNs;
                }
                break;
            case State::TimeLimitFailed:
                // The reset is accepted at any address. It clears the failed operation without
                // touching the array.
                if (value == cmd::kReset) {
                    state = State::ReadArray;
                    operation = Operation::None;
                }
                break;
            // Only the three-cycle abort reset leaves an aborted write buffer.
            case State::BufferAborted:
                if (is(kUnlockAddress1, cmd::kUnlock1)) state = State::AbortUnlock1;
                break;
            case State::AbortUnlock1:
                state = is(kUnlockAddress2, cmd::kUnlock2) ? State::AbortUnlock2 : State::BufferAborted;
                break;
            case State::AbortUnlock2:
                state = is(kUnlockAddress1, cmd::kReset) ? State::ReadArray : State::BufferAborted;
                break;
            case State::Query:
                if (value == cmd::kReset) state = State::ReadArray;
                break;
            case State::Autoselect:
                if (value == cmd::kReset) state = State::ReadArray;
                else if (is(kUnlockAddress1, cmd::kCfiQuery)) state = State::Query;
                break;
        }
    }

    uint8_t Read(uint32_t address) {
        // OnBusRead runs before Settle, so whatever it does to the clock is seen by this very
        // read's deadline check.
        clock->OnBusRead();
        ++counters.busReads;
        Settle();
        address &= addressMask;
        switch (state) {
            case State::Query:
                return ReadCfi(address);
            case State::Autoselect:
                return ReadAutoselect(address);
            case State::Busy:
            case State::TimeLimitFailed:
            case State::BufferAborted:
            case State::AbortUnlock1:
            case State::AbortUnlock2:
                return StatusRead(address);
            case State::EraseSuspended:
                // The suspended sector shows DQ7 high and DQ2 toggling; the rest of
                // the array reads normally.
                if (!InErasingSector(address)) return Array()[address];
                dq2 ^= dq::kEraseToggle;
                return static_cast<uint8_t>(dq::kDataPolling | dq6 | dq::kEraseTimer | dq2);
            // Covers ReadArray and the states partway through a command: reads in the middle of a
            // sequence return array data and leave the sequence where it was.
            default:
                return Array()[address];
        }
    }

    // Lets `passAfter` transfers through, then arms one failure; consumes one armed failure.
    // The power is gone once the write transfers it allowed have passed.
    bool PowerCut(bool write) {
        // A negative value disables the cut, and 0 means the power is already gone. Example: with
        // 2, two write transfers pass, and the third and every later transfer fail. Read transfers
        // do not count down.
        if (faults.powerOffAfter < 0) return false;
        if (faults.powerOffAfter == 0) return true;
        if (write) --faults.powerOffAfter;
        return false;
    }

    // Example: passAfter 1, failCount 0. The first call counts down to 0 and passes. The second
    // adds one failure, sets passAfter to -1 so it arms only once, and fails. The third passes. A
    // preset failCount of 2 with passAfter -1 fails the next two calls.
    static bool TakeFailure(int& passAfter, int& failCount) {
        if (passAfter == 0) {
            failCount += 1;
            passAfter = -1;
        } else if (passAfter > 0) {
            --passAfter;
        }
        if (failCount > 0) {
            --failCount;
            return true;
        }
        return false;
    }

    void Hang(std::unique_lock<std::mutex>& lock, uint64_t since) {
        // The wait releases the mutex while it blocks, and the predicate guards against spurious
        // wakeups. Because since is captured before the wait, an abort that lands in between
        // releases it at once.
        released.wait(lock, [&] { return abortGeneration != since; });
    }
};

namespace {
// Transfers return 0 on success and this value on any failure, injected or not.
constexpr int kTransferFailed = 1;
}

NorFlash::NorFlash(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
NorFlash::~NorFlash() = default;

std::unique_ptr<NorFlash> NorFlash::OpenImage(const std::filesystem::path& image, int sizeExponent,
                                              NorTiming timing, std::shared_ptr<SimClock> clock) {
    CheckExponent(sizeExponent);
    auto impl = std::make_unique<Impl>(sizeExponent, timing, std::move(clock));
    // The storage is sized 1 << sizeExponent bytes, matching addressMask + 1.
    impl->storage = NorStorage::OpenFile(image, size_t{1} << sizeExponent);
    return std::unique_ptr<NorFlash>(new NorFlash(std::move(impl)));
}

std::unique_ptr<NorFlash> NorFlash::CreateInMemory(int sizeExponent, NorTiming timing,
                                                   std::shared_ptr<SimClock> clock) {
    CheckExponent(sizeExponent);
    auto impl = std::make_unique<Impl>(sizeExponent, timing, std::move(clock));
    impl->storage = NorStorage::InMemory(size_t{1} << sizeExponent);
    return std::unique_ptr<NorFlash>(new NorFlash(std::move(impl)));
}

void NorFlash::BusWrite(uint32_t address, uint8_t value) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Write(address, value);
}

uint8_t NorFlash::BusRead(uint32_t address) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->Read(address);
}

// Takes the mutex here and keeps it for the object's lifetime, so its Write and Read calls reach
// Impl with no other caller in between.
NorFlash::Cycles::Cycles(NorFlash& flash) : m_impl(*flash.m_impl), m_lock(m_impl.mutex) {}
NorFlash::Cycles::~Cycles() = default;

void NorFlash::Cycles::Write(uint32_t address, uint8_t value) { m_impl.Write(address, value); }

uint8_t NorFlash::Cycles::Read(uint32_t address) { return m_impl.Read(address); }

// The order matters. The counter, the power cut, a counted failure and a hang are all applied
// before the pairs are checked, so even a failing or empty call uses up its share of the fault
// settings.
int NorFlash::WriteTransfer(const AddressValue* pairs, size_t count) {
    Impl& d = *m_impl;
    std::unique_lock lock(d.mutex);
    ++d.counters.writeTransfers;
    if (d.PowerCut(true)) return kTransferFailed;
    if (Impl::TakeFailure(d.faults.failWriteAfter, d.faults.failWriteTransfers)) return kTransferFailed;
    if (d.faults.hangNextWrite) {
        d.faults.hangNextWrite = false;
        d.Hang(lock, d.abortGeneration);
        return kTransferFailed;
    }
    if (pairs == nullptr && count > 0) return kTransferFailed;
    // Only the low byte of each nValue reaches the bus.
    for (size_t i = 0; i < count; ++i) d.Write(pairs[i].nAddress, static_cast<uint8_t>(pairs[i].nValue));
    return 0;
}

int NorFlash::ReadTransfer(uint32_t address, uint8_t* buffer, size_t count) {
    Impl& d = *m_impl;
    std::unique_lock lock(d.mutex);
    ++d.counters.readTransfers;
    if (d.PowerCut(false)) return kTransferFailed;
    if (Impl::TakeFailure(d.faults.failReadAfter, d.faults.failReadTransfers)) return kTransferFailed;
    if (d.faults.hangNextRead) {
        d.faults.hangNextRead = false;
        d.Hang(lock, d.abortGeneration);
        return kTransferFailed;
    }
    if (buffer == nullptr && count > 0) return kTransferFailed;
    // Impl::Read masks every address, so a range running past the end wraps to address 0.
    for (size_t i = 0; i < count; ++i) buffer[i] = d.Read(address + static_cast<uint32_t>(i));
    return 0;
}

// The generation is captured before the fault checks, so an AbortTransfer that comes before the
// hang starts still releases it.
int NorFlash::TakeTransfer(bool write) { return TakeTransfer(write, AbortGeneration()); }

uint64_t NorFlash::AbortGeneration() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->abortGeneration;
}

// Applies the same counters and fault checks as WriteTransfer or ReadTransfer without touching the
// array. A hang waits for an abort after the given generation.
int NorFlash::TakeTransfer(bool write, uint64_t since) {
    Impl& d = *m_impl;
    std::unique_lock lock(d.mutex);
    if (write) {
        ++d.counters.writeTransfers;
        if (d.PowerCut(true)) return kTransferFailed;
        if (Impl::TakeFailure(d.faults.failWriteAfter, d.faults.failWriteTransfers)) return kTransferFailed;
        if (d.faults.hangNextWrite) {
            d.faults.hangNextWrite = false;
            d.Hang(lock, since);
            return kTransferFailed;
        }
        return 0;
    }
    ++d.counters.readTransfers;
    if (d.PowerCut(false)) return kTransferFailed;
    if (Impl::TakeFailure(d.faults.failReadAfter, d.faults.failReadTransfers)) return kTransferFailed;
    if (d.faults.hangNextRead) {
        d.faults.hangNextRead = false;
        d.Hang(lock, since);
        return kTransferFailed;
    }
    return 0;
}

// The count is raised under the lock, and the notify comes after the lock is released. Every
// transfer hanging on an older generation wakes and returns kTransferFailed.
void NorFlash::AbortTransfer() {
    {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->abortGeneration;
    }
    m_impl->released.notify_all();
}

void NorFlash::SetFaults(const NorFaults& faults) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults = faults;
}

NorFaults NorFlash::Faults() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->faults;
}

NorCounters NorFlash::Counters() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counters;
}

void NorFlash::ResetCounters() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->counters = {};
}

// At exponent 31 this is 2^31, which still fits in a uint32_t.
uint32_t NorFlash::Size() const { return m_impl->addressMask + 1; }

int NorFlash::SizeExponent() const { return m_impl->sizeExponent; }

SimClock& NorFlash::Clock() const { return *m_impl->clock; }

// Settles so that a finished operation shows in the result, then reads the array directly. It
// bypasses the state machine, the counters and OnBusRead.
uint8_t NorFlash::Peek(uint32_t address) const {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Settle();
    return m_impl->Array()[address & m_impl->addressMask];
}

void NorFlash::PeekRange(uint32_t address, uint8_t* out, size_t count) const {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Settle();
    for (size_t i = 0; i < count; ++i) {
        out[i] = m_impl->Array()[(address + static_cast<uint32_t>(i)) & m_impl->addressMask];
    }
}

// Settles first, so an operation whose deadline has passed reports not busy. A suspended erase is
// not Busy either.
bool NorFlash::IsBusy() const {
    std::lock_guard lock(m_impl->mutex);
    m_impl->Settle();
    return m_impl->state == State::Busy;
}

void NorFlash::Flush() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->storage->Flush();
}

}  // namespace rux::sim
