#include "DeviceProtocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "EngineClock.h"
#include "TransferWatchdog.h"

namespace rux::flash {
namespace {

constexpr uint32_t kUnlock1 = 0xAAA;
constexpr uint32_t kUnlock2 = 0x555;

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
constexpr uint32_t kWriteToBuffer = 0x25;
constexpr uint32_t kProgramConfirm = 0x29;
constexpr uint32_t kQueryMode = 0x98;
// The query area's time fields and the size exponent after them.
constexpr uint32_t kQueryTimesAddress = 0x40;
constexpr uint32_t kQueryFieldCount = 15;

constexpr uint8_t kToggleBit = 0x40;   // DQ6: toggles while busy
constexpr uint8_t kSuspendBit = 0x04;  // DQ2: toggles while erase is suspended
constexpr uint8_t kAbortBit = 0x02;    // DQ1: write-buffer abort
constexpr uint8_t kLimitBit = 0x20;    // DQ5: time limit exceeded

constexpr uint32_t kStatusReads = 4;
// Answers left waiting on the carrier while bursts go on; well inside what
// any carrier queues.
constexpr uint32_t kAnswerBatch = 1024;
// Progress of a long wait is reported at least this often.
constexpr uint64_t kProgressSliceUs = 1'000'000;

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

int SendWords(DeviceBus& bus, std::span<const uint32_t> words) {
    if (bus.port.send == nullptr) return 1;
    ++bus.counters.sends;
    WatchedTransfer watched(bus.watchdog);
    return bus.port.send(bus.portContext, words.data(), static_cast<int>(words.size())) == 0 ? 0 : 1;
}

int ReceiveAnswers(DeviceBus& bus, std::span<uint32_t> answers) {
    if (answers.empty()) return 0;
    if (bus.port.receive == nullptr) return 1;
    ++bus.counters.receives;
    WatchedTransfer watched(bus.watchdog);
    return bus.port.receive(bus.portContext, answers.data(), static_cast<int>(answers.size())) == 0 ? 0 : 1;
}

struct WaitTimes {
    uint64_t typicalUs;
    uint64_t limitUs;
};

WaitTimes TimesFor(const DeviceTiming& t, WaitMode mode) {
    switch (mode) {
    case WaitMode::WriteBuffer: return {t.bufferTypicalUs, t.bufferLimitUs};
    case WaitMode::SectorErase: return {t.sectorTypicalUs, t.sectorLimitUs};
    case WaitMode::ChipErase: return {t.chipTypicalUs, t.chipLimitUs};
    }
    return {t.chipTypicalUs, t.chipLimitUs};
}

// A device that names its typical chip-erase time is shown against it, so the
// bar moves with the device's time; otherwise against a fixed scale.
uint32_t EraseScaleSeconds(const DeviceBus& bus) {
    const uint64_t typical = bus.timing.chipTypicalUs;
    if (typical == 0) return kEraseScaleSeconds;
    return static_cast<uint32_t>(std::clamp<uint64_t>((typical + 999'999) / 1'000'000, 1, 24 * 3600));
}

// Seconds left on the chip-erase scale; an erase outlasting the scale stays at
// its end instead of wrapping round to a meaningless figure.
uint32_t EraseRemaining(const DeviceBus& bus, uint64_t startSeconds) {
    const uint32_t scale = EraseScaleSeconds(bus);
    const uint64_t elapsed = NowMs() / 1000 - startSeconds;
    return elapsed >= scale ? 0 : static_cast<uint32_t>(scale - elapsed);
}

// Sleeps until targetUs; during a chip erase the bar moves with the device's
// time instead of standing still for the whole wait.
void SleepUntil(DeviceBus& bus, uint64_t targetUs, uint64_t eraseStartSeconds) {
    for (uint64_t now = NowUs(); now < targetUs; now = NowUs()) {
        uint64_t slice = targetUs - now;
        if (bus.eraseInProgress) slice = std::min(slice, kProgressSliceUs);
        SleepUs(slice);
        if (bus.eraseInProgress)
            ReportProgress(bus, EraseRemaining(bus, eraseStartSeconds), EraseScaleSeconds(bus));
    }
}

// The end of a wait that did not find the device done: an aborted buffer needs
// its own reset sequence, anything else the plain one.
int EndFailedWait(DeviceBus& bus, int status) {
    if (status == StatusBufferAborted)
        return SendCommand(bus, kBufferAbortReset) != 0 ? StatusWriteFailed : StatusBufferAborted;
    return SendCommand(bus, kResetToRead) != 0 ? StatusWriteFailed : status;
}

int Failed(DeviceBus& bus, int status) {
    RecoverReadMode(bus);
    return status;
}

struct BurstSpan {
    uint32_t address;
    uint32_t offset;  // into the range's data
    uint32_t size;
};

std::vector<BurstSpan> SplitBursts(uint32_t address, uint32_t total) {
    std::vector<BurstSpan> bursts;
    uint32_t done = 0;
    while (done < total) {
        const uint32_t at = address + done;
        const uint32_t size = std::min(kBurstSize - at % kBurstSize, total - done);
        bursts.push_back({at, done, size});
        done += size;
    }
    return bursts;
}

void AddBurst(PortWords& words, const BurstSpan& burst, std::span<const uint8_t> data) {
    const uint32_t a = burst.address;
    const uint32_t n = burst.size;
    words.Write(kUnlock1, 0xAA);
    words.Write(kUnlock2, 0x55);
    words.Write(a, kWriteToBuffer);
    words.Write(a, n - 1);
    for (uint32_t i = 0; i < n; ++i) words.Write(a + i, data[burst.offset + i]);
    words.Write(a + n - 1, kProgramConfirm);
}

// The status at the burst's last byte, then the whole burst read back: a burst
// over unerased data can end on a byte that happens to match.
void AddCheck(PortWords& words, const BurstSpan& burst) {
    for (uint32_t i = 0; i < kStatusReads; ++i) words.Read(burst.address + burst.size - 1);
    words.Read(burst.address, burst.size);
}

// Statuses of one range's bursts, taken from answers that arrive in batches.
class BurstPipeline {
public:
    BurstPipeline(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data)
        : m_bus(bus), m_data(data), m_bursts(SplitBursts(address, static_cast<uint32_t>(data.size()))),
          m_report(m_bursts.size() > 1) {}

    int Run() {
        while (m_confirmed < m_bursts.size()) {
            const std::optional<int> result = RunFrom(m_confirmed);
            if (result) return *result;
        }
        return StatusReady;
    }

private:
    struct Pending {
        size_t burst;
        size_t answerAt;
    };

    // Sends the bursts from `first` on, each behind the check of the one before.
    // A value ends the range; none means: start again from the first burst not
    // yet confirmed.
    std::optional<int> RunFrom(size_t first) {
        std::vector<Pending> pending;
        std::optional<size_t> unchecked;
        size_t next = first;
        uint32_t queued = 0;
        uint64_t lastSentUs = 0;
        PortWords words;
        for (;;) {
            words.Clear();
            if (unchecked) {
                Pace(lastSentUs);
                pending.push_back({*unchecked, queued});
                AddCheck(words, m_bursts[*unchecked]);
                queued += kStatusReads + m_bursts[*unchecked].size;
                unchecked.reset();
            }
            if (next < m_bursts.size()) {
                AddBurst(words, m_bursts[next], m_data);
                ++m_bus.counters.bursts;
                unchecked = next++;
            }
            lastSentUs = NowUs();
            if (SendWords(m_bus, words.Words()) != 0) return Failed(m_bus, StatusWriteFailed);
            const bool finished = !unchecked;
            if (!finished && queued + kStatusReads + kBurstSize <= kAnswerBatch) continue;

            std::vector<uint32_t> answers(queued);
            if (ReceiveAnswers(m_bus, answers) != 0) return Failed(m_bus, StatusReadFailed);
            for (const Pending& p : pending) {
                const int status = Judge(p, answers);
                if (status == StatusReady) {
                    Confirm(p.burst);
                    continue;
                }
                if (status != StatusBusy) return status;
                // The next burst's commands reached a device still at work and
                // may be lost: see this one through, then go on from the next.
                const BurstSpan& b = m_bursts[p.burst];
                const int waited = WaitForCompletion(m_bus, b.address + b.size - 1, b.address,
                                                     m_data.subspan(b.offset, b.size), WaitMode::WriteBuffer);
                if (waited != StatusReady) return waited;
                Confirm(p.burst);
                RecoverReadMode(m_bus);
                ++m_bus.counters.restarts;
                // This device takes longer than it says: give it more time per
                // burst, never beyond its own maximum.
                const uint64_t typical = m_bus.timing.bufferTypicalUs;
                const uint64_t ceiling = std::max<uint64_t>(m_bus.timing.bufferMaxUs, typical);
                m_extraPaceUs = std::min<uint64_t>(m_extraPaceUs * 2 + typical / 4 + 1, std::max<uint64_t>(ceiling, 1));
                return std::nullopt;
            }
            if (finished) return StatusReady;
            m_extraPaceUs /= 2;
            pending.clear();
            queued = 0;
        }
    }

    // The device needs its typical time per burst. When the link took most of
    // it already, a sleep for the rest would take longer than the rest: that is
    // left to the answers, which decide either way.
    void Pace(uint64_t lastSentUs) const {
        const uint64_t typical = m_bus.timing.bufferTypicalUs;
        const uint64_t target = lastSentUs + typical + m_extraPaceUs;
        const uint64_t now = NowUs();
        if (target > now && target - now > typical / 2) SleepUs(target - now);
    }

    int Judge(const Pending& p, const std::vector<uint32_t>& answers) const {
        uint8_t reads[kStatusReads];
        for (uint32_t i = 0; i < kStatusReads; ++i) reads[i] = static_cast<uint8_t>(answers[p.answerAt + i]);
        const int status = DecodeStatus(reads, true);
        if (status == StatusBusy) return StatusBusy;
        if (status != StatusReady) return EndFailedWait(m_bus, status);
        const BurstSpan& b = m_bursts[p.burst];
        for (uint32_t i = 0; i < b.size; ++i) {
            if (static_cast<uint8_t>(answers[p.answerAt + kStatusReads + i]) != m_data[b.offset + i])
                return StatusVerify;
        }
        return StatusReady;
    }

    void Confirm(size_t burst) {
        m_confirmed = burst + 1;
        if (!m_report) return;
        const BurstSpan& b = m_bursts[burst];
        const auto total = static_cast<uint32_t>(m_data.size());
        ReportProgress(m_bus, total - (b.offset + b.size), total);
    }

    DeviceBus& m_bus;
    std::span<const uint8_t> m_data;
    std::vector<BurstSpan> m_bursts;
    bool m_report;
    size_t m_confirmed = 0;
    uint64_t m_extraPaceUs = 0;
};

uint64_t Pow2(uint8_t exponent) { return exponent >= 40 ? 0 : uint64_t{1} << exponent; }

}  // namespace

const char* StatusText(int status) {
    for (const auto& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    return "Status unknown";
}

DeviceTiming TimingFromQuery(const uint8_t (&fields)[15]) {
    DeviceTiming t;
    // One field pair per operation: typical exponent, maximum exponent over it.
    uint64_t unusedMax = 0;
    auto apply = [](uint8_t typicalExp, uint8_t maxExp, uint64_t unitUs, uint64_t marginUs, uint64_t& typical,
                    uint64_t& max, uint64_t& limit) {
        if (typicalExp == 0 || typicalExp > 24) return;
        typical = Pow2(typicalExp) * unitUs;
        if (maxExp == 0 || maxExp > 12) return;
        max = typical * Pow2(maxExp);
        limit = max * 2 + marginUs;
    };
    apply(fields[0], fields[8], 1, 10'000, t.bufferTypicalUs, t.bufferMaxUs, t.bufferLimitUs);
    apply(fields[2], fields[10], 1000, 1'000'000, t.sectorTypicalUs, unusedMax, t.sectorLimitUs);
    apply(fields[4], fields[12], 1000, 1'000'000, t.chipTypicalUs, unusedMax, t.chipLimitUs);
    return t;
}

void PortWords::Write(uint32_t address, uint32_t value) {
    m_words.push_back(address & ~FLASH_PORT_READ);
    m_words.push_back(value);
}

void PortWords::Write(std::span<const AddressValue> pairs) {
    for (const AddressValue& p : pairs) Write(p.nAddress, p.nValue);
}

void PortWords::Read(uint32_t address, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) m_words.push_back((address + i) | FLASH_PORT_READ);
    m_reads += count;
}

void PortWords::Clear() {
    m_words.clear();
    m_reads = 0;
}

int Exchange(DeviceBus& bus, const PortWords& words, std::vector<uint8_t>& answers) {
    const bool readsOnly = words.Reads() == words.Words().size();
    if (SendWords(bus, words.Words()) != 0) return readsOnly ? StatusReadFailed : StatusWriteFailed;
    std::vector<uint32_t> raw(words.Reads());
    if (ReceiveAnswers(bus, raw) != 0) return StatusReadFailed;
    answers.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) answers[i] = static_cast<uint8_t>(raw[i]);
    return StatusReady;
}

void RecoverReadMode(DeviceBus& bus) {
    // A chip half way through loading a write buffer takes the reset, or the
    // first cycle of the abort reset after it, as a datum out of place and aborts
    // the buffer; the second abort reset then ends that, and the last reset
    // whatever else was left. None of these words starts a program or an erase.
    PortWords words;
    words.Write(kResetToRead);
    words.Write(kBufferAbortReset);
    words.Write(kBufferAbortReset);
    words.Write(kResetToRead);
    SendWords(bus, words.Words());
}

int SendCommand(DeviceBus& bus, std::span<const AddressValue> pairs) {
    PortWords words;
    words.Write(pairs);
    return SendWords(bus, words.Words());
}

int ReadBytes(DeviceBus& bus, uint32_t address, uint8_t* buffer, uint32_t count) {
    std::vector<uint8_t> answers;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, FLASH_PORT_MAX_ANSWERS);
        PortWords words;
        words.Read(address + done, n);
        if (Exchange(bus, words, answers) != StatusReady) return 1;
        std::memcpy(buffer + done, answers.data(), n);
        done += n;
    }
    return 0;
}

void ReportProgress(DeviceBus& bus, uint32_t remaining, uint32_t total) {
    if (bus.progress == nullptr || total == 0) return;
    const float share = static_cast<float>(remaining) / static_cast<float>(total) * 100.0f;
    const int percent = 100 - static_cast<int>(share);
    bus.progress(0, percent, static_cast<int>(total), bus.progressContext);
}

int DecodeStatus(const uint8_t (&reads)[4], bool writeBuffer) {
    const uint8_t r1 = reads[0], r2 = reads[1], r3 = reads[2], r4 = reads[3];
    if (((r1 ^ r2) & kToggleBit) == 0) return ((r3 ^ r4) & kSuspendBit) != 0 ? StatusSuspended : StatusReady;
    if (writeBuffer && (r2 & kAbortBit) != 0)
        return (((r3 ^ r4) & kToggleBit) != 0 && (r4 & kAbortBit) != 0) ? StatusBufferAborted : StatusBusy;
    if ((r2 & kLimitBit) != 0)
        return (((r3 ^ r4) & kToggleBit) != 0 && (r4 & kLimitBit) != 0) ? StatusTimeLimit : StatusBusy;
    return StatusBusy;
}

int ReadStatus(DeviceBus& bus, uint32_t address) {
    PortWords words;
    for (uint32_t i = 0; i < kStatusReads; ++i) words.Read(address, 1);
    std::vector<uint8_t> answers;
    if (Exchange(bus, words, answers) != StatusReady) return StatusReadFailed;
    uint8_t reads[kStatusReads];
    std::copy_n(answers.begin(), kStatusReads, reads);
    return DecodeStatus(reads, bus.writeBuffer);
}

int WaitForCompletion(DeviceBus& bus, uint32_t pollAddress, uint32_t verifyAddress,
                      std::span<const uint8_t> expected, WaitMode mode, uint64_t commandSentUs) {
    bus.writeBuffer = mode == WaitMode::WriteBuffer;
    const WaitTimes times = TimesFor(bus.timing, mode);
    const uint64_t startUs = commandSentUs != 0 ? commandSentUs : NowUs();
    const uint64_t startSeconds = NowMs() / 1000;
    SleepUntil(bus, startUs + times.typicalUs, startSeconds);

    // One exchange per poll: the status, and what the caller will compare once
    // the device is done.
    const size_t count = std::min<size_t>(expected.size(), kBurstSize);
    PortWords words;
    for (uint32_t i = 0; i < kStatusReads; ++i) words.Read(pollAddress, 1);
    words.Read(verifyAddress, static_cast<uint32_t>(count));

    uint64_t delayUs = std::max<uint64_t>(times.typicalUs / 8, 20);
    const uint64_t maxDelayUs = std::clamp<uint64_t>(times.typicalUs / 2, 1000, kProgressSliceUs);
    std::vector<uint8_t> answers;
    int status = StatusBusy;
    uint32_t remaining = EraseScaleSeconds(bus);
    for (uint32_t polls = 0; polls < 0xFFFFFFFEu; ++polls) {
        if (Exchange(bus, words, answers) != StatusReady) {
            bus.writeBuffer = false;
            return Failed(bus, StatusReadFailed);
        }
        uint8_t reads[kStatusReads];
        std::copy_n(answers.begin(), kStatusReads, reads);
        status = DecodeStatus(reads, bus.writeBuffer);
        if (bus.eraseInProgress) {
            remaining = EraseRemaining(bus, startSeconds);
            ReportProgress(bus, remaining, EraseScaleSeconds(bus));
        }
        if (status != StatusBusy) break;
        const uint64_t now = NowUs();
        if (now - startUs > times.limitUs) break;
        SleepUntil(bus, now + delayUs, startSeconds);
        delayUs = std::min(delayUs * 2, maxDelayUs);
    }
    bus.writeBuffer = false;

    if (status == StatusReady) {
        if (bus.eraseInProgress) {
            // The device finished before the scale ran out: fill the bar.
            const uint32_t scale = EraseScaleSeconds(bus);
            for (uint32_t r = remaining; r-- > 1;) ReportProgress(bus, r, scale);
            // On a short scale the last second is more than a percent.
            if (scale < 100) ReportProgress(bus, 0, scale);
        }
        return std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(count),
                          answers.begin() + kStatusReads)
                   ? StatusReady
                   : StatusVerify;
    }
    return EndFailedWait(bus, status);
}

int ChipErase(DeviceBus& bus) {
    struct EraseFlag {
        DeviceBus& bus;
        explicit EraseFlag(DeviceBus& b) : bus(b) { bus.eraseInProgress = true; }
        ~EraseFlag() { bus.eraseInProgress = false; }
    } flag(bus);
    const uint64_t sent = NowUs();
    if (SendCommand(bus, kChipErase) != 0) return Failed(bus, StatusWriteFailed);
    constexpr uint8_t erased[1] = {0xFF};
    const int result = WaitForCompletion(bus, 0, 0, erased, WaitMode::ChipErase, sent);
    if (result == StatusReady || result == StatusWriteFailed || result == StatusReadFailed) return result;
    if (SendCommand(bus, kResetToRead) != 0) return StatusWriteFailed;
    return result;
}

int SectorErase(DeviceBus& bus, uint32_t sectorAddress) {
    auto command = kSectorErase;
    command.back().nAddress = sectorAddress;
    const uint64_t sent = NowUs();
    if (SendCommand(bus, command) != 0) return Failed(bus, StatusWriteFailed);
    constexpr uint8_t erased[1] = {0xFF};
    return WaitForCompletion(bus, sectorAddress, sectorAddress, erased, WaitMode::SectorErase, sent);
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
    PortWords words;
    AddBurst(words, {address, 0, static_cast<uint32_t>(data.size())}, data);
    const uint64_t sent = NowUs();
    if (SendWords(bus, words.Words()) != 0) return Failed(bus, StatusWriteFailed);
    const auto n = static_cast<uint32_t>(data.size());
    return WaitForCompletion(bus, address + n - 1, address, data, WaitMode::WriteBuffer, sent);
}

int ProgramRange(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data) {
    if (data.empty()) return StatusReady;
    return BurstPipeline(bus, address, data).Run();
}

DeviceQuery QueryDevice(DeviceBus& bus) {
    PortWords words;
    words.Write(kUnlock1, kQueryMode);
    words.Write(kUnlock1, kQueryMode);
    words.Read(kQueryTimesAddress, kQueryFieldCount);
    // Back to read mode in the same send, so the array stays readable whatever
    // the answers.
    words.Write(kResetToRead);
    words.Write(kResetToRead);
    std::vector<uint8_t> answers;
    DeviceQuery query;
    if (Exchange(bus, words, answers) != StatusReady) {
        RecoverReadMode(bus);
        return query;
    }
    uint8_t fields[kQueryFieldCount];
    std::copy_n(answers.begin(), kQueryFieldCount, fields);
    query.answered = true;
    query.sizeExponent = fields[kSizeExponentAddress - kQueryTimesAddress];
    query.timing = TimingFromQuery(fields);
    return query;
}

uint8_t QuerySizeExponent(DeviceBus& bus) { return QueryDevice(bus).sizeExponent; }

}  // namespace rux::flash
