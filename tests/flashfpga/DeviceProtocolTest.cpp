// The command sequences, status decoding and waits of the device protocol,
// against a recording pair of transfer functions and against the NOR model.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "DeviceProtocol.h"
#include "LegacyPort.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"

using namespace rux::flash;

namespace {

struct Report {
    int kind, value, total;
};

// A carrier port in front of a device that is never busy and stores write-buffer
// data at once; every send and receive is recorded. Answers may instead be
// scripted (-1 = that receive fails).
struct Recorder {
    std::vector<std::vector<uint32_t>> sends;
    std::vector<int> receives;  // answers asked for, per receive
    std::map<uint32_t, uint8_t> memory;
    std::deque<uint32_t> answers;
    std::deque<int> script;
    bool scripted = false;
    int failSendsFrom = -1;  // index of the first send that fails
    std::vector<Report> reports;
    // Called after each receive (a host that stalls there, for one).
    std::function<void()> afterReceive;
    // write-buffer parser
    int expect = 0;  // 0 idle, 1 count, 2 data
    uint32_t remaining = 0;
};
Recorder* g_rec = nullptr;

void RecordPair(Recorder& r, uint32_t address, uint32_t value) {
    if (r.expect == 1) {
        r.remaining = value + 1;
        r.expect = 2;
    } else if (r.expect == 2) {
        r.memory[address] = static_cast<uint8_t>(value);
        if (--r.remaining == 0) r.expect = 0;
    } else if (value == 0x25) {
        r.expect = 1;
    }
}

int RecSend(void*, const uint32_t* words, int count) {
    Recorder& r = *g_rec;
    r.sends.emplace_back(words, words + count);
    if (r.failSendsFrom >= 0 && static_cast<int>(r.sends.size()) > r.failSendsFrom) return 1;
    for (int i = 0; i < count;) {
        if (words[i] & FLASH_PORT_READ) {
            const uint32_t address = words[i] & ~FLASH_PORT_READ;
            const auto it = r.memory.find(address);
            r.answers.push_back(it != r.memory.end() ? it->second : 0xFF);
            ++i;
        } else {
            RecordPair(r, words[i], words[i + 1]);
            i += 2;
        }
    }
    return 0;
}

int RecReceive(void*, uint32_t* answers, int count) {
    Recorder& r = *g_rec;
    r.receives.push_back(count);
    for (int i = 0; i < count; ++i) {
        if (r.scripted) {
            if (r.script.empty() || r.script.front() < 0) return 1;
            answers[i] = static_cast<uint32_t>(r.script.front());
            r.script.pop_front();
            continue;
        }
        if (r.answers.empty()) return 1;
        answers[i] = r.answers.front();
        r.answers.pop_front();
    }
    if (r.afterReceive) r.afterReceive();
    return 0;
}

int RecProgress(int kind, int value, int total, void*) {
    g_rec->reports.push_back({kind, value, total});
    return 1;
}

constexpr uint32_t R(uint32_t address) { return address | FLASH_PORT_READ; }

// The words of one write-buffer burst of `data` at `address`.
std::vector<uint32_t> BurstWords(uint32_t address, const std::vector<uint8_t>& data) {
    const auto n = static_cast<uint32_t>(data.size());
    std::vector<uint32_t> w = {0xAAA, 0xAA, 0x555, 0x55, address, 0x25, address, n - 1};
    for (uint32_t i = 0; i < n; ++i) {
        w.push_back(address + i);
        w.push_back(data[i]);
    }
    w.push_back(address + n - 1);
    w.push_back(0x29);
    return w;
}

// The check of a burst: four status reads of its last byte, then the burst.
std::vector<uint32_t> CheckWords(uint32_t address, uint32_t n) {
    std::vector<uint32_t> w(4, R(address + n - 1));
    for (uint32_t i = 0; i < n; ++i) w.push_back(R(address + i));
    return w;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Bytes(uint32_t count, uint8_t seed) {
    std::vector<uint8_t> data(count);
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed);
    return data;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t count) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

class RecordedBus : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        bus.port = FlashPortFunctions{&RecSend, &RecReceive, nullptr};
        bus.progress = &RecProgress;
    }
    void TearDown() override { g_rec = nullptr; }

    Recorder rec;
    DeviceBus bus;
};

struct WireCase {
    const char* name;
    uint32_t address;
    uint32_t count;
    std::vector<std::vector<uint32_t>> sends;
    std::vector<int> receives;
};

// A range goes as one send per burst, each carrying the check of the burst
// before; the last check goes alone, and one receive fetches every answer.
TEST_F(RecordedBus, WordsOnTheWireForBurstsAndReads) {
    const std::vector<uint8_t> d = Bytes(32, 5);
    const WireCase programs[] = {
        {"burst inside one sector", 0x100, 3,
         {BurstWords(0x100, Slice(d, 0, 3)), CheckWords(0x100, 3)}, {7}},
        {"burst at a sector's end", 0x1FFE0, 32,
         {BurstWords(0x1FFE0, d), CheckWords(0x1FFE0, 32)}, {36}},
        {"range across a sector's end", 0x1FFF0, 32,
         {BurstWords(0x1FFF0, Slice(d, 0, 16)), Join(CheckWords(0x1FFF0, 16), BurstWords(0x20000, Slice(d, 16, 16))),
          CheckWords(0x20000, 16)},
         {40}},
    };
    for (const auto& c : programs) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        const std::vector<uint8_t> data = Slice(d, 0, c.count);
        EXPECT_EQ(ProgramRange(bus, c.address, data), StatusReady);
        EXPECT_EQ(rec.sends, c.sends);
        EXPECT_EQ(rec.receives, c.receives);
    }

    const std::pair<uint32_t, uint32_t> reads[] = {{0x4000, 1}, {0x4000, 3}, {0x10000, 4096}};
    for (const auto& [address, count] : reads) {
        SCOPED_TRACE(count);
        rec = Recorder{};
        rec.memory[address + count - 1] = 0x5A;
        std::vector<uint8_t> buffer(count);
        ASSERT_EQ(ReadBytes(bus, address, buffer.data(), count), 0);
        ASSERT_EQ(rec.sends.size(), 1u);
        ASSERT_EQ(rec.sends[0].size(), count);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(rec.sends[0][i], R(address + i));
        EXPECT_EQ(rec.receives, std::vector<int>{static_cast<int>(count)});
        EXPECT_EQ(buffer.back(), 0x5A);
    }

    // A poll: four status reads and the byte to compare, in one exchange.
    rec = Recorder{};
    const uint8_t erased[1] = {0xFF};
    EXPECT_EQ(WaitForCompletion(bus, 0x40000, 0x40000, erased, WaitMode::SectorErase), StatusReady);
    EXPECT_EQ(rec.sends, (std::vector<std::vector<uint32_t>>{{R(0x40000), R(0x40000), R(0x40000), R(0x40000),
                                                              R(0x40000)}}));
    EXPECT_EQ(rec.receives, std::vector<int>{5});
}

TEST_F(RecordedBus, LongRangesLeaveAtMostABatchOfAnswersWaiting) {
    const std::vector<uint8_t> data = Bytes(64 * 1024, 1);
    ASSERT_EQ(ProgramRange(bus, 0x20000, data), StatusReady);
    const size_t bursts = data.size() / 32;
    EXPECT_EQ(rec.sends.size(), bursts + 1);
    EXPECT_LE(rec.sends.size() + rec.receives.size(), bursts * 21 / 20);
    for (int answers : rec.receives) EXPECT_LE(answers, FLASH_PORT_MAX_ANSWERS);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(rec.memory[0x20000 + static_cast<uint32_t>(i)], data[i]);
}

struct RangeCase {
    const char* name;
    uint32_t address;
    uint32_t count;
    std::vector<int> percents;
};

TEST_F(RecordedBus, ProgramRangeReportsAfterEachBurstOfALongerRange) {
    const RangeCase cases[] = {
        {"unaligned start", 0x1F0, 40, {40, 100}},
        {"inside one burst", 0x8, 8, {}},
        {"one aligned burst", 0x40, 32, {}},
        {"two whole bursts", 0x40, 64, {50, 100}},
        {"head, whole, tail", 0x1C, 40, {10, 90, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        const std::vector<uint8_t> data = Bytes(c.count, 3);
        EXPECT_EQ(ProgramRange(bus, c.address, data), StatusReady);
        std::vector<int> percents;
        for (const auto& r : rec.reports) {
            EXPECT_EQ(r.total, static_cast<int>(c.count));
            percents.push_back(r.value);
        }
        EXPECT_EQ(percents, c.percents);
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(rec.memory[c.address + i], data[i]);
    }
}

constexpr int kFail = -1;
const std::vector<uint32_t> kReset = {0x000, 0xF0};
const std::vector<uint32_t> kAbortReset = {0xAAA, 0xAA, 0x555, 0x55, 0xAAA, 0xF0};
const std::vector<uint32_t> kRecover = Join(Join(Join(kReset, kAbortReset), kAbortReset), kReset);

struct StatusCase {
    const char* name;
    WaitMode mode;
    std::vector<int> script;  // per poll: four status reads, then the read-back
    int result;
    std::vector<uint32_t> after;  // the command the wait sends at its end
};

TEST_F(RecordedBus, WaitDecodesEveryStatusAndSendsTheMatchingReset) {
    const StatusCase cases[] = {
        {"done and verified", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, {}},
        {"done but differs", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x00, 0x7F}, StatusVerify, {}},
        {"busy, then done", WaitMode::SectorErase, {0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xFF},
         StatusReady, {}},
        {"erase suspended", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x04, 0x00}, StatusSuspended, kReset},
        {"time limit exceeded", WaitMode::SectorErase, {0x00, 0x60, 0x40, 0x20, 0x00}, StatusTimeLimit, kReset},
        {"DQ5 seen while still working", WaitMode::SectorErase,
         {0x00, 0x60, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, {}},
        {"write buffer aborted", WaitMode::WriteBuffer, {0x00, 0x42, 0x40, 0x02, 0x00}, StatusBufferAborted,
         kAbortReset},
        {"DQ1 outside a buffer wait is just busy", WaitMode::SectorErase,
         {0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, {}},
        // A failed transfer may have cut a command short: back to read mode.
        {"read fails while polling", WaitMode::SectorErase, {0x00, 0x40, 0x40, 0x40, 0x40, kFail}, StatusReadFailed,
         kRecover},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        rec.scripted = true;
        rec.script.assign(c.script.begin(), c.script.end());
        const uint8_t expected[1] = {0xFF};
        EXPECT_EQ(WaitForCompletion(bus, 0x4000, 0x4000, expected, c.mode), c.result);
        EXPECT_TRUE(rec.script.empty() || rec.script.front() == kFail);
        std::vector<uint32_t> writes;
        for (const auto& send : rec.sends)
            if (!send.empty() && (send[0] & FLASH_PORT_READ) == 0) writes = send;
        EXPECT_EQ(writes, c.after);
        EXPECT_FALSE(bus.writeBuffer);
    }
}

// The host stalls (a preempted thread, a busy machine) right after a poll that
// found the chip busy, for longer than the chip's whole time limit. The chip
// was not late: the poll after the stall finds it done.
TEST_F(RecordedBus, HostStallAfterABusyPollIsNoTimeOut) {
    static uint64_t nowUs = 0;
    static const FlashFpgaClock clock{[] { return nowUs / 1000; }, [](unsigned ms) { nowUs += ms * 1000ull; },
                                      [] { return nowUs; }, [](uint64_t us) { nowUs += us; }};
    nowUs = 1'000'000;
    FlashFpgaSetClock(&clock);
    rec.scripted = true;
    rec.script = {0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    bool stalled = false;
    rec.afterReceive = [&] {
        if (!std::exchange(stalled, true)) nowUs += bus.timing.bufferLimitUs * 2;
    };
    const uint8_t expected[1] = {0xFF};
    EXPECT_EQ(WaitForCompletion(bus, 0x4000, 0x4000, expected, WaitMode::WriteBuffer), StatusReady);
    EXPECT_TRUE(rec.script.empty());
    FlashFpgaSetClock(nullptr);
}

TEST_F(RecordedBus, FailingTransfersEndAtOnceAndLeaveReadMode) {
    // A reset that cannot be sent turns any status into a write failure.
    rec.scripted = true;
    rec.script = {0x00, 0x00, 0x00, 0x04, 0x00};
    rec.failSendsFrom = 1;
    const uint8_t expected[1] = {0xFF};
    EXPECT_EQ(WaitForCompletion(bus, 0, 0, expected, WaitMode::SectorErase), StatusWriteFailed);

    // A burst that does not get through: no poll, a try at read mode.
    rec = Recorder{};
    rec.failSendsFrom = 0;
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(ProgramBurst(bus, 0, data), StatusWriteFailed);
    EXPECT_TRUE(rec.receives.empty());
    ASSERT_EQ(rec.sends.size(), 2u);
    EXPECT_EQ(rec.sends[1], kRecover);

    // The answers of a range do not come back: the range ends there.
    rec = Recorder{};
    rec.scripted = true;
    rec.script = {kFail};
    const std::vector<uint8_t> range = Bytes(96, 2);
    EXPECT_EQ(ProgramRange(bus, 0x200, range), StatusReadFailed);
    EXPECT_EQ(rec.sends.back(), kRecover);

    rec = Recorder{};
    rec.failSendsFrom = 0;
    EXPECT_EQ(QuerySizeExponent(bus), 0);
}

// A burst whose check finds the device still at work is waited for, not sent
// again. The burst sent right behind that check may have reached the busy chip
// and been lost: it goes again only when its data is not there.
TEST_F(RecordedBus, BusyCheckWaitsAndSendsAgainOnlyALostBurst) {
    const std::vector<uint8_t> data = Bytes(64, 9);
    const struct {
        const char* name;
        bool burst1Stored;  // what burst 1's check reads back
        int burst1Sends;
    } cases[] = {
        {"the burst behind the busy check was taken", true, 1},
        {"the burst behind the busy check was lost", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        rec.scripted = true;
        // One receive: burst 0 busy (DQ6 toggles), burst 1 done. Then burst 0's
        // own wait: ready and verified. Then, if lost, burst 1 again: ready.
        std::vector<int> script = {0x00, 0x40, 0x00, 0x40};
        for (int i = 0; i < 32; ++i) script.push_back(0);
        script.insert(script.end(), {0x33, 0x33, 0x33, 0x33});
        for (int i = 32; i < 64; ++i) script.push_back(c.burst1Stored ? data[static_cast<size_t>(i)] : 0xFF);
        script.insert(script.end(), {0x11, 0x11, 0x11, 0x11});
        for (int i = 0; i < 32; ++i) script.push_back(data[static_cast<size_t>(i)]);
        if (!c.burst1Stored) {
            script.insert(script.end(), {0x22, 0x22, 0x22, 0x22});
            for (int i = 32; i < 64; ++i) script.push_back(data[static_cast<size_t>(i)]);
        }
        rec.script.assign(script.begin(), script.end());

        EXPECT_EQ(ProgramRange(bus, 0x400, data), StatusReady);
        EXPECT_TRUE(rec.script.empty());
        int burst0 = 0, burst1 = 0;
        for (const auto& send : rec.sends) {
            for (size_t i = 0; i + 1 < send.size(); ++i) {
                if (send[i] == 0x400 && send[i + 1] == 0x25) ++burst0;
                if (send[i] == 0x420 && send[i + 1] == 0x25) ++burst1;
            }
        }
        EXPECT_EQ(burst0, 1);
        EXPECT_EQ(burst1, c.burst1Sends);
    }
}

// A burst reported as lost but whose data does not arrive the second time
// either is a verification error, not a third try.
TEST_F(RecordedBus, LostBurstThatStillDiffersIsAVerifyError) {
    rec.scripted = true;
    const std::vector<uint8_t> data = Bytes(64, 9);
    std::vector<int> script = {0x00, 0x40, 0x00, 0x40};
    for (int i = 0; i < 32; ++i) script.push_back(0);
    script.insert(script.end(), {0x33, 0x33, 0x33, 0x33});
    for (int i = 32; i < 64; ++i) script.push_back(0xFF);
    script.insert(script.end(), {0x11, 0x11, 0x11, 0x11});
    for (int i = 0; i < 32; ++i) script.push_back(data[static_cast<size_t>(i)]);
    script.insert(script.end(), {0x22, 0x22, 0x22, 0x22});
    for (int i = 32; i < 64; ++i) script.push_back(0xFF);
    rec.script.assign(script.begin(), script.end());
    EXPECT_EQ(ProgramRange(bus, 0x400, data), StatusVerify);
}

TEST(DeviceStatus, TextsOfEveryStatus) {
    const std::pair<int, const char*> texts[] = {
        {0, "Status unknown"},
        {1, "Device not busy"},
        {2, "Device busy"},
        {3, "Time limits exceeded"},
        {4, "Operation suspended"},
        {5, "Write buffer operation aborted"},
        {6, "Problem to retrieve the status"},
        {7, "Verification error"},
        {8, "Number of bytes per operation is wrong"},
        {9, "Error when writing from the flash"},
        {10, "Error when reading from the flash"},
        {11, "Status unknown"},
        {-1, "Status unknown"},
    };
    for (const auto& [status, text] : texts) EXPECT_STREQ(StatusText(status), text) << status;
}

// ---- against the NOR model, on a clock the test drives ----

std::shared_ptr<rux::sim::ManualClock> g_clock;
rux::sim::NorFlash* g_nor = nullptr;
std::vector<std::pair<uint64_t, int>> g_timedReports;  // (device ms, percent)

int NorWrite(AddressValue* pairs, int byteCount) {
    return g_nor->WriteTransfer(pairs, static_cast<size_t>(byteCount) / 8);
}
int NorRead(unsigned address, unsigned char* buffer, int count) {
    return g_nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
uint64_t ClockNowMs() { return g_clock->NowNs() / 1'000'000; }
void ClockSleepMs(unsigned ms) { g_clock->Advance(uint64_t{ms} * 1'000'000); }
int TimedProgress(int, int value, int, void*) {
    g_timedReports.emplace_back(ClockNowMs(), value);
    return 1;
}

class ModelBus : public ::testing::Test {
protected:
    void Open(rux::sim::NorTiming timing, uint64_t nsPerRead) {
        g_clock = std::make_shared<rux::sim::ManualClock>(nsPerRead);
        nor = rux::sim::NorFlash::CreateInMemory(24, timing, g_clock);
        g_nor = nor.get();
        static const FlashFpgaClock clock{&ClockNowMs, &ClockSleepMs};
        FlashFpgaSetClock(&clock);
        port = std::make_unique<LegacyPort>(&NorWrite, &NorRead, nullptr);
        bus.port = LegacyPort::kFunctions;
        bus.portContext = port.get();
        bus.progress = &TimedProgress;
        g_timedReports.clear();
    }
    void TearDown() override {
        FlashFpgaSetClock(nullptr);
        g_nor = nullptr;
    }
    std::unique_ptr<rux::sim::NorFlash> nor;
    std::unique_ptr<LegacyPort> port;
    DeviceBus bus;
};

TEST_F(ModelBus, ChipEraseProgressFollowsDeviceTimeAndEndsAtHundred) {
    // Without times from the query table the bar runs against 300 s; with them
    // against the device's typical erase time.
    const struct {
        const char* name;
        uint64_t eraseMs;
        bool queried;
        int atHalfTime;
    } cases[] = {
        {"fixed scale", 150'000, false, 25},
        {"device's own time", 32'000, true, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::sim::NorTiming timing;
        timing.chipEraseNs = c.eraseMs * 1'000'000;
        Open(timing, 10'000'000);  // 10 ms of device time per bus read
        if (c.queried) bus.timing = QueryDevice(bus).timing;

        ASSERT_EQ(ChipErase(bus), StatusReady);
        EXPECT_FALSE(bus.eraseInProgress);
        ASSERT_FALSE(g_timedReports.empty());
        int atHalfTime = -1;
        int previous = 0;
        const uint64_t start = g_timedReports.front().first;
        for (const auto& [ms, percent] : g_timedReports) {
            EXPECT_GE(percent, previous);
            previous = percent;
            if (atHalfTime < 0 && ms - start >= c.eraseMs / 2) atHalfTime = percent;
        }
        EXPECT_NEAR(atHalfTime, c.atHalfTime, 3);
        EXPECT_EQ(g_timedReports.back().second, 100);
        EXPECT_EQ(nor->Peek(0x123456), 0xFF);
    }
}

TEST_F(ModelBus, DeviceThatNeverFinishesEndsBusyInsteadOfHanging) {
    Open(rux::sim::NorTiming{}, 10'000'000);
    rux::sim::NorFaults faults;
    faults.stuckBusy = true;
    nor->SetFaults(faults);
    const uint64_t before = ClockNowMs();
    EXPECT_EQ(SectorErase(bus, 0x20000), StatusBusy);
    EXPECT_GE(ClockNowMs() - before, kSectorTimeLimitMs);
}

TEST_F(ModelBus, SizeQueryReadsTheExponentAndLeavesReadMode) {
    Open(rux::sim::NorTiming{}, 0);
    EXPECT_EQ(QuerySizeExponent(bus), 24);
    uint8_t byte = 0;
    ASSERT_EQ(NorRead(0x4E, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF);  // array data again, not the query area
}

TEST_F(ModelBus, ProgramRangeStoresBytesAcrossBursts) {
    Open(rux::sim::NorTiming{}, 1000);
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(ProgramRange(bus, 0x1F0, data), StatusReady);
    std::vector<uint8_t> back(data.size());
    nor->PeekRange(0x1F0, back.data(), back.size());
    EXPECT_EQ(back, data);
}

// ---- a chip slower than the time it states ----

std::shared_ptr<rux::sim::ManualClock> g_chipClock;

// A word port in front of the NOR model that notes, for every write-buffer
// burst, whether the chip was still busy when its first command cycle came (a
// busy chip ignores the whole burst).
struct WatchedChip {
    std::unique_ptr<rux::sim::NorFlash> nor;
    std::deque<uint32_t> answers;
    std::map<uint32_t, int> taken;  // burst address -> bursts the chip took there
    int sentToBusyChip = 0;
    bool cheapStatus = false;
    // A link of posted writes (0: none), each on it this long, one after the
    // other: a send goes on the wire when the link is free, a receive after it.
    uint64_t postedSlotNs = 0;
    uint64_t linkFreeNs = 0;
    // The host held up this long on every other send, after the engine read
    // the clock and before the port took the words (a virtual machine's host).
    uint64_t heldUpNs = 0;
    int sends = 0;

    void WaitForLink();
    static int Send(void* context, const uint32_t* words, int count) {
        auto& c = *static_cast<WatchedChip*>(context);
        if (c.heldUpNs != 0 && c.sends++ % 2 == 1) g_chipClock->Advance(c.heldUpNs);
        c.WaitForLink();
        for (int i = 0; i < count;) {
            if (words[i] & FLASH_PORT_READ) {
                c.answers.push_back(c.nor->BusRead(words[i] & ~FLASH_PORT_READ));
                ++i;
                continue;
            }
            const bool burstStart = i + 5 < count && words[i] == 0xAAA && words[i + 1] == 0xAA &&
                                    words[i + 2] == 0x555 && words[i + 3] == 0x55 && words[i + 5] == 0x25;
            if (burstStart) {
                if (c.nor->IsBusy()) ++c.sentToBusyChip;
                else ++c.taken[words[i + 4]];
            }
            c.nor->BusWrite(words[i], static_cast<uint8_t>(words[i + 1]));
            i += 2;
        }
        if (c.postedSlotNs != 0) c.linkFreeNs = g_chipClock->NowNs() + c.postedSlotNs;
        return 0;
    }
    static int Receive(void* context, uint32_t* out, int count) {
        auto& c = *static_cast<WatchedChip*>(context);
        if (c.postedSlotNs != 0) {
            c.WaitForLink();
            g_chipClock->Advance(c.postedSlotNs);
        }
        if (static_cast<size_t>(count) > c.answers.size()) return 1;
        for (int i = 0; i < count; ++i) {
            out[i] = c.answers.front();
            c.answers.pop_front();
        }
        return 0;
    }
    static unsigned Traits(void* context) {
        const auto& c = *static_cast<WatchedChip*>(context);
        return (c.cheapStatus ? FLASH_PORT_CHEAP_STATUS : 0u) | (c.postedSlotNs != 0 ? FLASH_PORT_POSTED_WRITES : 0u);
    }
};

void WatchedChip::WaitForLink() {
    const uint64_t now = g_chipClock->NowNs();
    if (linkFreeNs > now) g_chipClock->Advance(linkFreeNs - now);
}

uint64_t ChipNowMs() { return g_chipClock->NowNs() / 1'000'000; }
void ChipSleepMs(unsigned ms) { g_chipClock->Advance(uint64_t{ms} * 1'000'000); }
uint64_t ChipNowUs() { return g_chipClock->NowNs() / 1000; }
void ChipSleepUs(uint64_t us) { g_chipClock->Advance(us * 1000); }

// Every burst is taken by the chip exactly once and the data is all there; where
// a status read is cheap, no burst is ever sent to a busy chip. The chip and
// the engine share one clock that moves with bus reads and the engine's
// sleeps, so what the chip answers does not depend on this machine.
TEST(SlowChip, EveryBurstIsTakenOnceAndNoneIsLostForGood) {
    static const FlashFpgaClock clock{&ChipNowMs, &ChipSleepMs, &ChipNowUs, &ChipSleepUs};
    struct ClockInstalled {
        ClockInstalled() { FlashFpgaSetClock(&clock); }
        ~ClockInstalled() { FlashFpgaSetClock(nullptr); }
    };
    const struct {
        const char* name;
        bool cheapStatus;
        uint64_t programNs;
        uint64_t nsPerRead;  // what a status read costs
        bool burstsLost;     // some went to the busy chip: the case this test is about
        uint64_t postedSlotNs = 0;
        int mostLost = 8;  // a few while the engine learns the chip, never one in every few
        uint64_t heldUpNs = 0;
    } cases[] = {
        {"paced, 3 times its stated time", false, 48'000, 500, true},
        {"paced, 1.6 times", false, 26'000, 500, false},
        {"polled, 3 times", true, 48'000, 100, false},
        // The link spaces the bursts wider than the chip needs: nothing waits.
        {"posted writes, link slower than the chip", false, 26'000, 0, false, 40'000},
        // A link that first looks slow enough and is not: a few reach the busy
        // chip, and the engine paces again.
        {"posted writes, link faster than the chip", false, 26'000, 0, true, 20'000},
        // A posted write reaches the chip when the port takes it: paced from
        // the hand-over instead, every burst after a held-up one came too soon.
        {"posted writes, the host held up before every other send", false, 26'000, 0, true, 20'000, 8, 10'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::sim::NorTiming timing;
        timing.bufferProgramNs = c.programNs;
        timing.statedBufferProgramNs = 16'000;
        g_chipClock = std::make_shared<rux::sim::ManualClock>(c.nsPerRead);
        ClockInstalled installed;
        WatchedChip chip;
        chip.nor = rux::sim::NorFlash::CreateInMemory(24, timing, g_chipClock);
        chip.cheapStatus = c.cheapStatus;
        chip.postedSlotNs = c.postedSlotNs;
        chip.heldUpNs = c.heldUpNs;
        DeviceBus bus;
        bus.port = FlashPortFunctions{&WatchedChip::Send, &WatchedChip::Receive, nullptr, &WatchedChip::Traits};
        bus.portContext = &chip;
        const DeviceQuery query = QueryDevice(bus);
        ASSERT_TRUE(query.answered);
        bus.timing = query.timing;
        ASSERT_EQ(bus.timing.bufferTypicalUs, 16u);

        const std::vector<uint8_t> data = Bytes(8 * 1024, 7);
        ASSERT_EQ(ProgramRange(bus, 0x40000, data), StatusReady);
        std::vector<uint8_t> back(data.size());
        chip.nor->PeekRange(0x40000, back.data(), back.size());
        EXPECT_EQ(back, data);
        ASSERT_EQ(chip.taken.size(), data.size() / 32);
        for (const auto& [address, times] : chip.taken) ASSERT_EQ(times, 1) << std::hex << address;
        EXPECT_EQ(bus.counters.restarts, static_cast<uint64_t>(chip.sentToBusyChip));
        if (c.cheapStatus) {
            EXPECT_EQ(chip.sentToBusyChip, 0);
        }
        if (c.burstsLost) {
            EXPECT_GT(chip.sentToBusyChip, 0);
        }
        EXPECT_LE(chip.sentToBusyChip, c.mostLost);
        // Behind posted writes the pace learned is the chip's own time, not
        // that plus the host's hold-ups.
        if (c.postedSlotNs != 0) {
            EXPECT_LE(bus.pace.bufferUs * 4, c.programNs / 1000 * 5);
        }
    }
}

}  // namespace

namespace {

// A transfer cut off anywhere in a burst's commands leaves the chip mid-command;
// recovery brings it back to read mode, and the next burst goes through.
TEST_F(ModelBus, RecoveryAfterACommandCutShortLeavesReadMode) {
    const std::pair<const char*, size_t> cuts[] = {
        {"after the first unlock cycle", 1},
        {"after write-to-buffer", 3},
        {"after the word count", 4},
        {"in the middle of the data", 20},
        {"before the confirm", 36},
    };
    for (const auto& [name, pairs] : cuts) {
        SCOPED_TRACE(name);
        Open(rux::sim::NorTiming{}, 1000);
        std::vector<AddressValue> burst = {{0xAAA, 0xAA}, {0x555, 0x55}, {0x1000, 0x25}, {0x1000, 31}};
        for (uint32_t i = 0; i < 32; ++i) burst.push_back({0x1000 + i, 0x12});
        burst.push_back({0x101F, 0x29});
        ASSERT_EQ(SendCommand(bus, std::span<const AddressValue>(burst.data(), pairs)), 0);

        RecoverReadMode(bus);
        uint8_t byte = 0;
        ASSERT_EQ(ReadBytes(bus, 0x2000, &byte, 1), 0);
        EXPECT_EQ(byte, 0xFF);
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_EQ(ProgramBurst(bus, 0x2000, data), StatusReady);
    }
}

}  // namespace
