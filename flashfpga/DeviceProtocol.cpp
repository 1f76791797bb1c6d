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
// An exchange this small costs what a status poll does.
constexpr size_t kPollWordsMax = 64;
// A polled burst's wait up to this long keeps the processor (see BurstPoller).
constexpr uint64_t kSpinWaitMaxUs = 2000;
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

// The time the chip is expected to take for one burst: what it was seen to
// take, at first its stated typical time.
uint64_t ExpectedBufferUs(const DeviceBus& bus) {
    return bus.pace.bufferUs != 0 ? bus.pace.bufferUs : bus.timing.bufferTypicalUs;
}

// Never beyond the chip's own maximum (or its limit, when it states none).
uint64_t BufferCeilingUs(const DeviceBus& bus) {
    const uint64_t typical = bus.timing.bufferTypicalUs;
    const uint64_t max = bus.timing.bufferMaxUs != 0 ? bus.timing.bufferMaxUs : bus.timing.bufferLimitUs;
    return std::max<uint64_t>({max, typical, 1});
}

// The port's own cost is the least an exchange took: one that the host
// stalled in (a busy machine) says nothing about the port.
void NoteExchange(DeviceBus& bus, uint64_t tookUs) {
    uint64_t& least = bus.pace.exchangeUs;
    least = least == 0 ? std::max<uint64_t>(tookUs, 1) : std::min(least, std::max<uint64_t>(tookUs, 1));
}

// Polling pays where a status read costs little against the chip's time;
// a port that says so but turns out slow (a link between) is paced instead.
bool PollsCheaply(const DeviceBus& bus) {
    if ((PortTraits(bus) & FLASH_PORT_CHEAP_STATUS) == 0) return false;
    return bus.pace.exchangeUs * 4 <= ExpectedBufferUs(bus);
}

bool PostsWrites(const DeviceBus& bus) { return (PortTraits(bus) & FLASH_PORT_POSTED_WRITES) != 0; }

// A posted write is on the link for as long as a receive, half the least
// exchange: where that covers the chip's time, one burst cannot reach the chip
// before it is done with the one before.
bool LinkSpacesBursts(const DeviceBus& bus) {
    if (!PostsWrites(bus) || bus.pace.exchangeUs == 0) return false;
    return bus.pace.exchangeUs / 2 >= ExpectedBufferUs(bus);
}

bool BurstMatches(std::span<const uint32_t> answers, size_t at, const BurstSpan& b, std::span<const uint8_t> data) {
    for (uint32_t i = 0; i < b.size; ++i) {
        if (static_cast<uint8_t>(answers[at + i]) != data[b.offset + i]) return false;
    }
    return true;
}

// Bursts' answers are fetched together in batches; the first batches are short
// so that a chip slower than its stated time shows itself early, and they grow
// while every check finds the chip done.
constexpr uint32_t kFirstBatchBursts = 2;
constexpr uint32_t kMaxBatchBursts = FLASH_PORT_MAX_ANSWERS / (kStatusReads + kBurstSize);
// Clean batches at most between two tries of a shorter pace.
constexpr uint32_t kMaxProbeGap = 64;

// The bursts of one range, each sent behind the check of the one before, so a
// slow link carries one transfer per burst. The chip is given the time it was
// seen to take before the check goes out. A check that finds it still busy
// means: wait and ask again. The burst that went out right behind such a check
// may have reached a busy chip and been lost; it is read back, and sent again
// only when its data is not there. A burst the chip took is never sent twice.
class BurstPipeline {
public:
    BurstPipeline(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data)
        : m_bus(bus), m_data(data), m_bursts(SplitBursts(address, static_cast<uint32_t>(data.size()))),
          m_report(m_bursts.size() > 1), m_posted(PostsWrites(bus)) {}

    int Run() {
        std::optional<InFlight> carried;
        for (size_t next = 0; next < m_bursts.size();) {
            if (m_bus.pace.batchBursts == 0) m_bus.pace.batchBursts = kFirstBatchBursts;
            const size_t count = std::min<size_t>(m_bus.pace.batchBursts, m_bursts.size() - next);
            const int status = RunBatch(next, count, carried);
            if (status != StatusReady) return status;
            next += count;
        }
        return StatusReady;
    }

private:
    // A burst sent and not yet judged.
    struct InFlight {
        size_t burst = 0;
        uint64_t sentUs = 0;      // on its way to the chip: the chip is paced from here
        uint64_t returnedUs = 0;  // the port reported the send done
        uint64_t checkUs = 0;
        size_t answerAt = 0;
        // Sent in the same transfer right behind a check that found the chip busy.
        bool mayBeLost = false;
    };

    // Sends `count` bursts from `first`, each behind the check of the one before
    // (the first behind the check of the burst carried over from the last
    // batch), fetches the answers and judges them. The last burst's check rides
    // with the next batch, or goes alone at the range's end.
    int RunBatch(size_t first, size_t count, std::optional<InFlight>& carried) {
        m_sends = 0;
        m_heldBack = 0;
        std::vector<InFlight> checked;
        PortWords words;
        uint32_t queued = 0;
        std::optional<InFlight> previous = carried;
        carried.reset();
        auto addCheck = [&](InFlight& f) {
            Pace(f.sentUs);
            f.answerAt = queued;
            AddCheck(words, m_bursts[f.burst]);
            queued += kStatusReads + m_bursts[f.burst].size;
        };
        for (size_t j = 0; j < count; ++j) {
            words.Clear();
            if (previous) addCheck(*previous);
            AddBurst(words, m_bursts[first + j], m_data);
            ++m_bus.counters.bursts;
            if (previous) {
                previous->checkUs = NowUs();
                checked.push_back(*previous);
            }
            // The words reach the chip when they go on the wire; the send comes
            // back when the link reports it done, which on a bus with frames can
            // be most of a frame later. The chip's time is paced from the
            // hand-over; a check that finds it busy anyway is waited for. A
            // posted write goes on the wire when the port takes it, which is
            // later than the hand-over where the host was held up in between
            // (a virtual machine's host, say): it is paced from the send's return.
            const uint64_t handedUs = NowUs();
            if (SendWords(m_bus, words.Words()) != 0) return Failed(m_bus, StatusWriteFailed);
            const uint64_t returnedUs = NowUs();
            previous = InFlight{first + j, m_posted ? returnedUs : handedUs, returnedUs, 0, 0, false};
        }
        if (first + count == m_bursts.size() && previous) {
            words.Clear();
            addCheck(*previous);
            previous->checkUs = NowUs();
            checked.push_back(*previous);
            previous.reset();
            if (SendWords(m_bus, words.Words()) != 0) return Failed(m_bus, StatusWriteFailed);
        }
        std::vector<uint32_t> answers(queued);
        if (ReceiveAnswers(m_bus, answers) != 0) return Failed(m_bus, StatusReadFailed);

        std::vector<size_t> lost;
        bool busySeen = false;
        bool previousBusy = checked.empty() ? false : checked.front().mayBeLost;
        for (size_t i = 0; i < checked.size(); ++i) {
            if (i > 0) checked[i].mayBeLost = previousBusy;
            bool busy = false;
            const int status = Judge(checked[i], answers, busy);
            previousBusy = busy;
            busySeen = busySeen || busy;
            if (status == kLost) lost.push_back(checked[i].burst);
            else if (status != StatusReady) return status;
            else if (lost.empty()) Confirm(checked[i].burst);
        }
        if (previous && !checked.empty()) previous->mayBeLost = previousBusy;
        size_t lastJudged = checked.empty() ? first : checked.back().burst;
        if (!lost.empty() && previous) {
            // The chip must be done with the burst in flight before any goes again.
            const int status = Drain(*previous, lost, busySeen);
            if (status != StatusReady) return status;
            lastJudged = previous->burst;
            previous.reset();
        }
        Learn(busySeen);
        if (!lost.empty()) {
            // The words of a lost burst reached the chip as stray writes: bring it
            // back to reading its array before the bursts go again, one by one.
            RecoverReadMode(m_bus);
            for (const size_t burst : lost) {
                const BurstSpan& b = m_bursts[burst];
                ++m_bus.counters.restarts;
                const int status = ProgramBurst(m_bus, b.address, m_data.subspan(b.offset, b.size));
                if (status != StatusReady) return status;
            }
            Confirm(lastJudged);
        }
        carried = previous;
        return StatusReady;
    }

    static constexpr int kLost = -1;

    // StatusReady, kLost (sent again later) or the status that ends the range.
    int Judge(const InFlight& f, std::span<const uint32_t> answers, bool& busy) {
        const BurstSpan& b = m_bursts[f.burst];
        uint8_t reads[kStatusReads];
        for (uint32_t i = 0; i < kStatusReads; ++i) reads[i] = static_cast<uint8_t>(answers[f.answerAt + i]);
        int status = DecodeStatus(reads, true);
        busy = status == StatusBusy;
        if (busy) {
            ++m_bus.counters.busyChecks;
            // The chip surely had the burst when the send came back (the words
            // may have waited before going on the wire): only that bounds its
            // time from below.
            if (f.checkUs > f.returnedUs)
                m_bus.pace.bufferFloorUs = std::max(m_bus.pace.bufferFloorUs, f.checkUs - f.returnedUs);
            status = WaitForCompletion(m_bus, b.address + b.size - 1, b.address, m_data.subspan(b.offset, b.size),
                                       WaitMode::WriteBuffer, f.sentUs);
        } else if (status == StatusReady) {
            status = BurstMatches(answers, f.answerAt + kStatusReads, b, m_data) ? StatusReady : StatusVerify;
        } else {
            return EndFailedWait(m_bus, status);
        }
        if (status == StatusVerify && f.mayBeLost) return kLost;
        return status;
    }

    int Drain(InFlight& f, std::vector<size_t>& lost, bool& busySeen) {
        PortWords words;
        Pace(f.sentUs);
        f.answerAt = 0;
        AddCheck(words, m_bursts[f.burst]);
        f.checkUs = NowUs();
        std::vector<uint8_t> bytes;
        if (Exchange(m_bus, words, bytes) != StatusReady) return Failed(m_bus, StatusReadFailed);
        const std::vector<uint32_t> answers(bytes.begin(), bytes.end());
        bool busy = false;
        const int status = Judge(f, answers, busy);
        busySeen = busySeen || busy;
        if (status == kLost) lost.push_back(f.burst);
        else if (status != StatusReady) return status;
        return StatusReady;
    }

    // A check found the chip busy: give it more than that time, and fetch
    // answers sooner for a while; where a shorter pace was being tried, go
    // back to the last one that went through clean. Otherwise, where the pace
    // held most sends back, give it a little less each batch, never below what
    // the chip was once seen to need; a pace as short as one that failed is
    // tried again only after twice as many clean batches as the time before.
    // Where the link mostly spaced the bursts, a shorter pace would save
    // little and only risk a busy chip.
    void Learn(bool busySeen) {
        ChipPace& pace = m_bus.pace;
        const uint64_t expected = ExpectedBufferUs(m_bus);
        if (busySeen) {
            pace.batchBursts = kFirstBatchBursts;
            if (pace.cleanBufferUs > expected) {
                pace.failedProbeUs = expected;
                pace.bufferUs = pace.cleanBufferUs;
                pace.probeGap = std::min(std::max<uint32_t>(pace.probeGap * 2, 1), kMaxProbeGap);
                pace.probeHold = pace.probeGap;
            } else {
                const uint64_t base = std::max(expected, pace.bufferFloorUs);
                pace.bufferUs = std::min(base + base / 8 + 1, BufferCeilingUs(m_bus));
            }
            return;
        }
        pace.batchBursts = std::min<uint32_t>(pace.batchBursts * 2, kMaxBatchBursts);
        pace.cleanBufferUs = expected;
        if (m_heldBack * 2 <= m_sends) return;
        const uint64_t floor = pace.bufferFloorUs != 0 ? pace.bufferFloorUs + pace.bufferFloorUs / 32 + 1 : 1;
        uint64_t next = std::max(floor, expected - expected / 64);
        if (next <= pace.failedProbeUs) {
            if (expected > pace.failedProbeUs + 1) {
                next = pace.failedProbeUs + 1;
            } else if (pace.probeHold > 0) {
                --pace.probeHold;
                return;
            }
        }
        pace.bufferUs = std::min(next, BufferCeilingUs(m_bus));
    }

    // The chip is given its time from the burst's send; where the link took
    // it already, or spaces the bursts itself, nothing is left to wait.
    void Pace(uint64_t lastSentUs) {
        if (LinkSpacesBursts(m_bus)) return;
        const uint64_t target = lastSentUs + ExpectedBufferUs(m_bus);
        const uint64_t now = NowUs();
        ++m_sends;
        if (target <= now) return;
        ++m_heldBack;
        SleepUs(target - now);
    }

    void Confirm(size_t burst) {
        if (!m_report) return;
        const BurstSpan& b = m_bursts[burst];
        const auto total = static_cast<uint32_t>(m_data.size());
        ReportProgress(m_bus, total - (b.offset + b.size), total);
    }

    DeviceBus& m_bus;
    std::span<const uint8_t> m_data;
    std::vector<BurstSpan> m_bursts;
    bool m_report;
    bool m_posted;
    // This batch: sends paced, and those of them that waited for the chip's time.
    uint32_t m_sends = 0;
    uint32_t m_heldBack = 0;
};

// The bursts of one range where a status read costs next to nothing: each
// burst is sent alone, and the chip polled from a little before the time it
// was seen to take until it is done. Nothing is ever sent to a busy chip.
class BurstPoller {
public:
    BurstPoller(DeviceBus& bus, uint32_t address, std::span<const uint8_t> data)
        : m_bus(bus), m_data(data), m_bursts(SplitBursts(address, static_cast<uint32_t>(data.size()))),
          m_report(m_bursts.size() > 1) {}

    int Run() {
        PortWords words;
        for (size_t burst = 0; burst < m_bursts.size(); ++burst) {
            words.Clear();
            AddBurst(words, m_bursts[burst], m_data);
            ++m_bus.counters.bursts;
            if (SendWords(m_bus, words.Words()) != 0) return Failed(m_bus, StatusWriteFailed);
            // From the send's return: a poll that finds it busy then bounds the
            // chip's time from below, however late the send ran.
            const int status = Poll(m_bursts[burst], NowUs());
            if (status != StatusReady) return status;
            if (m_report) {
                const auto total = static_cast<uint32_t>(m_data.size());
                ReportProgress(m_bus, total - (m_bursts[burst].offset + m_bursts[burst].size), total);
            }
        }
        return StatusReady;
    }

private:
    // Learns from each burst: a poll that found it busy is the new start of
    // polling (the next poll then finds it done); a first poll that found it
    // done may have come late, so the next burst is polled a little sooner.
    int Poll(const BurstSpan& b, uint64_t sentUs) {
        const uint64_t expected = ExpectedBufferUs(m_bus);
        const uint64_t now = NowUs();
        // A burst's time is shorter than a sleep's wake-up may come late on a
        // busy or virtual machine: it is waited out on the processor.
        if (sentUs + expected > now) {
            const uint64_t waitUs = sentUs + expected - now;
            if (waitUs <= kSpinWaitMaxUs) SpinUs(waitUs);
            else SleepUs(waitUs);
        }
        PortWords check;
        AddCheck(check, b);
        std::vector<uint8_t> answers;
        uint64_t lastBusyUs = 0;
        uint64_t backOffUs = std::max<uint64_t>(expected / 16, 1);
        for (;;) {
            const uint64_t pollUs = NowUs();
            if (Exchange(m_bus, check, answers) != StatusReady) return Failed(m_bus, StatusReadFailed);
            uint8_t reads[kStatusReads];
            std::copy_n(answers.begin(), kStatusReads, reads);
            const int status = DecodeStatus(reads, true);
            if (status == StatusBusy) {
                ++m_bus.counters.busyChecks;
                lastBusyUs = pollUs > sentUs ? pollUs - sentUs : 1;
                if (lastBusyUs > m_bus.timing.bufferLimitUs) return EndFailedWait(m_bus, status);
                // Far later than usual: no need to ask that often.
                if (lastBusyUs > 2 * std::max<uint64_t>(expected, 1)) {
                    SleepUs(backOffUs);
                    backOffUs = std::min<uint64_t>(backOffUs * 2, 1000);
                }
                continue;
            }
            if (status != StatusReady) return EndFailedWait(m_bus, status);
            m_bus.pace.bufferUs = lastBusyUs != 0 ? std::min(lastBusyUs, BufferCeilingUs(m_bus))
                                                  : std::max<uint64_t>(expected - expected / 32, 1);
            return std::equal(answers.begin() + kStatusReads, answers.end(), m_data.begin() + b.offset)
                       ? StatusReady
                       : StatusVerify;
        }
    }

    DeviceBus& m_bus;
    std::span<const uint8_t> m_data;
    std::vector<BurstSpan> m_bursts;
    bool m_report;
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
    const uint64_t startUs = NowUs();
    if (SendWords(bus, words.Words()) != 0) return readsOnly ? StatusReadFailed : StatusWriteFailed;
    std::vector<uint32_t> raw(words.Reads());
    if (ReceiveAnswers(bus, raw) != 0) return StatusReadFailed;
    // What a poll costs on this port: known from the first small exchange (the
    // device query) on, before any range is programmed.
    if (!raw.empty() && words.Words().size() <= kPollWordsMax) NoteExchange(bus, NowUs() - startUs);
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

namespace {

// The time the chip was seen to take for a wait of this kind (0: not yet).
uint64_t& LearnedUs(ChipPace& pace, WaitMode mode) {
    switch (mode) {
    case WaitMode::WriteBuffer: return pace.bufferUs;
    case WaitMode::SectorErase: return pace.sectorUs;
    case WaitMode::ChipErase: return pace.chipUs;
    }
    return pace.chipUs;
}

}  // namespace

int WaitForCompletion(DeviceBus& bus, uint32_t pollAddress, uint32_t verifyAddress,
                      std::span<const uint8_t> expected, WaitMode mode, uint64_t commandSentUs) {
    bus.writeBuffer = mode == WaitMode::WriteBuffer;
    const WaitTimes times = TimesFor(bus.timing, mode);
    uint64_t& learnedUs = LearnedUs(bus.pace, mode);
    const uint64_t expectUs = learnedUs != 0 ? learnedUs : times.typicalUs;
    const uint64_t enteredUs = NowUs();
    const uint64_t startUs = commandSentUs != 0 ? std::min(commandSentUs, enteredUs) : enteredUs;
    // The limit runs from the start of this wait: a burst judged a batch after
    // it was sent still gets its whole limit.
    const uint64_t limitFromUs = enteredUs;
    const uint64_t startSeconds = NowMs() / 1000;
    // The expected time, learned or stated, is slept up to a little before it,
    // so the fine polls after it see the chip finish: a part may well be
    // quicker than its stated typical time.
    SleepUntil(bus, startUs + expectUs - expectUs / 32, startSeconds);

    // One exchange per poll: the status, and what the caller will compare once
    // the device is done.
    const size_t count = std::min<size_t>(expected.size(), kBurstSize);
    PortWords words;
    for (uint32_t i = 0; i < kStatusReads; ++i) words.Read(pollAddress, 1);
    words.Read(verifyAddress, static_cast<uint32_t>(count));

    // Fine polls up to a little past the expected time, then back-off. Every
    // poll's gap is time the chip may sit done: a sector erase is seen within
    // about a tenth of a millisecond of its end, plus the poll's own round trip.
    const uint64_t fineUs = std::max<uint64_t>(expectUs / 4096, 20);
    const uint64_t fineUntilUs = startUs + expectUs + expectUs / 8;
    uint64_t delayUs = fineUs;
    const uint64_t maxDelayUs = std::clamp<uint64_t>(expectUs / 2, 1000, kProgressSliceUs);
    std::vector<uint8_t> answers;
    int status = StatusBusy;
    uint64_t doneUs = 0;
    bool sawBusy = false;
    uint32_t remaining = EraseScaleSeconds(bus);
    for (uint32_t polls = 0; polls < 0xFFFFFFFEu; ++polls) {
        const uint64_t pollUs = NowUs();
        if (Exchange(bus, words, answers) != StatusReady) {
            bus.writeBuffer = false;
            // The chip may still be at work: let it finish before the reset and
            // the caller's next step, which would read busy status as data.
            SleepUntil(bus, startUs + std::max(expectUs, times.typicalUs) + expectUs / 8, startSeconds);
            return Failed(bus, StatusReadFailed);
        }
        uint8_t reads[kStatusReads];
        std::copy_n(answers.begin(), kStatusReads, reads);
        status = DecodeStatus(reads, bus.writeBuffer);
        if (bus.eraseInProgress) {
            remaining = EraseRemaining(bus, startSeconds);
            ReportProgress(bus, remaining, EraseScaleSeconds(bus));
        }
        if (status != StatusBusy) {
            doneUs = pollUs > startUs ? pollUs - startUs : 1;
            break;
        }
        sawBusy = true;
        // Only a poll made after the limit and still busy is a time-out: a
        // host that stalled after an earlier poll has not seen the chip late.
        if (pollUs > limitFromUs && pollUs - limitFromUs > times.limitUs) break;
        const uint64_t now = NowUs();
        if (now < fineUntilUs) {
            SleepUntil(bus, now + fineUs, startSeconds);
            continue;
        }
        SleepUntil(bus, now + delayUs, startSeconds);
        delayUs = std::min(delayUs * 2, maxDelayUs);
    }
    // Erase times are learned here; a burst's wait may include other bursts the
    // chip was still at, so bursts learn from their own checks instead.
    // A poll that found it busy brackets the time; a first poll that found it
    // done only says "no longer than the sleep", so the next wait ends sooner.
    if (status == StatusReady && mode != WaitMode::WriteBuffer)
        learnedUs = sawBusy ? doneUs : std::max<uint64_t>(doneUs - doneUs / 32, 1);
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
    if (PollsCheaply(bus)) return BurstPoller(bus, address, data).Run();
    return BurstPipeline(bus, address, data).Run();
}

unsigned PortTraits(const DeviceBus& bus) {
    return bus.port.traits != nullptr ? bus.port.traits(bus.portContext) : 0;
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
