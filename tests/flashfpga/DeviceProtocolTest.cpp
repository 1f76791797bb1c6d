// The command sequences, status decoding and waits of the device protocol,
// against a recording pair of transfer functions and against the NOR model.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "DeviceProtocol.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"

using namespace rux::flash;

namespace {

struct Report {
    int kind, value, total;
};

// A device that is never busy and stores write-buffer data at once; every call
// is recorded. Reads may instead be scripted byte by byte (-1 = the read fails).
struct Recorder {
    std::vector<std::vector<AddressValue>> writes;
    std::vector<std::pair<uint32_t, int>> reads;
    std::map<uint32_t, uint8_t> memory;
    std::deque<int> script;
    bool scripted = false;
    int failWritesFrom = -1;  // index of the first write call that fails
    std::vector<Report> reports;
    // write-buffer parser
    int expect = 0;
    uint32_t bufferAddress = 0;
};
Recorder* g_rec = nullptr;

int RecWrite(AddressValue* pairs, int byteCount) {
    Recorder& r = *g_rec;
    std::vector<AddressValue> call(pairs, pairs + byteCount / 8);
    r.writes.push_back(call);
    if (r.failWritesFrom >= 0 && static_cast<int>(r.writes.size()) > r.failWritesFrom) return 1;
    if (call.size() == 3 && call[2].nValue == 0x25) {
        r.bufferAddress = call[2].nAddress;
        r.expect = 1;
    } else if (r.expect == 1) {
        r.expect = 2;
    } else if (r.expect == 2) {
        for (const auto& p : call) r.memory[p.nAddress] = static_cast<uint8_t>(p.nValue);
        r.expect = 0;
    }
    return 0;
}

int RecRead(unsigned address, unsigned char* buffer, int count) {
    Recorder& r = *g_rec;
    r.reads.emplace_back(address, count);
    for (int i = 0; i < count; ++i) {
        if (r.scripted) {
            if (r.script.empty() || r.script.front() < 0) return 1;
            buffer[i] = static_cast<uint8_t>(r.script.front());
            r.script.pop_front();
        } else {
            const auto it = r.memory.find(address + static_cast<unsigned>(i));
            buffer[i] = it != r.memory.end() ? it->second : 0xFF;
        }
    }
    return 0;
}

int RecProgress(int kind, int value, int total, void*) {
    g_rec->reports.push_back({kind, value, total});
    return 1;
}

class RecordedBus : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        bus.write = &RecWrite;
        bus.read = &RecRead;
        bus.progress = &RecProgress;
    }
    void TearDown() override { g_rec = nullptr; }

    // (start, length) of every write-buffer burst, and the address of the first
    // status read after each confirm.
    std::vector<std::pair<uint32_t, uint32_t>> Bursts() const {
        std::vector<std::pair<uint32_t, uint32_t>> bursts;
        for (size_t i = 0; i + 1 < rec.writes.size(); ++i) {
            const auto& call = rec.writes[i];
            if (call.size() == 3 && call[2].nValue == 0x25)
                bursts.emplace_back(call[2].nAddress, rec.writes[i + 1][0].nValue + 1);
        }
        return bursts;
    }
    std::vector<uint32_t> PollAddresses() const {
        std::vector<uint32_t> polls;
        bool afterConfirm = false;
        // Reads and writes are interleaved one burst at a time: the first 1-byte
        // read after each burst is its status poll.
        for (const auto& [address, count] : rec.reads) {
            if (count == 1 && !afterConfirm) {
                polls.push_back(address);
                afterConfirm = true;
            } else if (count > 1) {
                afterConfirm = false;
            }
        }
        return polls;
    }

    Recorder rec;
    DeviceBus bus;
};

struct RangeCase {
    const char* name;
    uint32_t address;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> bursts;
    std::vector<uint32_t> polls;
    std::vector<int> percents;
};

TEST_F(RecordedBus, ProgramRangeSplitsAtBurstBoundaries) {
    const RangeCase cases[] = {
        {"unaligned start", 0x1F0, 40, {{0x1F0, 16}, {0x200, 24}}, {0x1FF, 0x217}, {40, 100}},
        {"inside one burst", 0x8, 8, {{0x8, 8}}, {0xF}, {}},
        {"one aligned burst", 0x40, 32, {{0x40, 32}}, {0x5F}, {}},
        {"two whole bursts", 0x40, 64, {{0x40, 32}, {0x60, 32}}, {0x5F, 0x7F}, {50, 100}},
        {"head, whole, tail", 0x1C, 40, {{0x1C, 4}, {0x20, 32}, {0x40, 4}}, {0x1F, 0x3F, 0x43}, {10, 90, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        std::vector<uint8_t> data(c.count);
        for (uint32_t i = 0; i < c.count; ++i) data[i] = static_cast<uint8_t>(i + 3);

        EXPECT_EQ(ProgramRange(bus, c.address, data), StatusReady);
        EXPECT_EQ(Bursts(), c.bursts);
        EXPECT_EQ(PollAddresses(), c.polls);
        std::vector<int> percents;
        for (const auto& r : rec.reports) {
            EXPECT_EQ(r.total, static_cast<int>(c.count));
            percents.push_back(r.value);
        }
        EXPECT_EQ(percents, c.percents);
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(rec.memory[c.address + i], data[i]);
    }
}

TEST_F(RecordedBus, BurstSendsCommandCountDataAndConfirmAsSeparateCalls) {
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(ProgramBurst(bus, 0x100, data), StatusReady);
    ASSERT_EQ(rec.writes.size(), 4u);
    const std::vector<std::pair<uint32_t, uint32_t>> open = {{0xAAA, 0xAA}, {0x555, 0x55}, {0x100, 0x25}};
    for (size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(rec.writes[0][i].nAddress, open[i].first);
        EXPECT_EQ(rec.writes[0][i].nValue, open[i].second);
    }
    EXPECT_EQ(rec.writes[1][0].nAddress, 0x100u);
    EXPECT_EQ(rec.writes[1][0].nValue, 2u);
    ASSERT_EQ(rec.writes[2].size(), 3u);
    EXPECT_EQ(rec.writes[2][2].nAddress, 0x102u);
    EXPECT_EQ(rec.writes[2][2].nValue, 0x33u);
    EXPECT_EQ(rec.writes[3][0].nAddress, 0x102u);
    EXPECT_EQ(rec.writes[3][0].nValue, 0x29u);
}

constexpr int kFail = -1;
const std::vector<AddressValue> kNoWrite = {};
const std::vector<AddressValue> kReset = {{0x000, 0xF0}};
const std::vector<AddressValue> kAbortReset = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xF0}};

struct StatusCase {
    const char* name;
    WaitMode mode;
    std::vector<int> script;  // bytes read in order, the last one is the read-back
    int result;
    std::vector<AddressValue> after;  // the command the wait sends at its end
};

TEST_F(RecordedBus, WaitDecodesEveryStatusAndSendsTheMatchingReset) {
    const StatusCase cases[] = {
        {"done and verified", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, kNoWrite},
        {"done but differs", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x00, 0x7F}, StatusVerify, kNoWrite},
        {"busy, then done", WaitMode::SectorErase, {0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0xFF}, StatusReady, kNoWrite},
        {"erase suspended", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x04, 0x00}, StatusSuspended, kReset},
        {"time limit exceeded", WaitMode::SectorErase, {0x00, 0x60, 0x40, 0x20, 0x00}, StatusTimeLimit, kReset},
        {"DQ5 seen while still working", WaitMode::SectorErase,
         {0x00, 0x60, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, kNoWrite},
        {"write buffer aborted", WaitMode::WriteBuffer, {0x00, 0x42, 0x40, 0x02, 0x00}, StatusBufferAborted,
         kAbortReset},
        {"DQ1 outside a buffer wait is just busy", WaitMode::SectorErase,
         {0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0xFF}, StatusReady, kNoWrite},
        {"read fails while polling", WaitMode::SectorErase, {0x00, 0x40, 0x40, kFail}, StatusReadFailed, kNoWrite},
        {"read fails on read-back", WaitMode::SectorErase, {0x00, 0x00, 0x00, 0x00, kFail}, StatusReadFailed,
         kNoWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        rec.scripted = true;
        rec.script.assign(c.script.begin(), c.script.end());
        const uint8_t expected[1] = {0xFF};
        EXPECT_EQ(WaitForCompletion(bus, 0x4000, 0x4000, expected, c.mode), c.result);
        EXPECT_TRUE(rec.script.empty() || rec.script.front() == kFail);
        ASSERT_EQ(rec.writes.size(), c.after.empty() ? 0u : 1u);
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(rec.writes[0][i].nAddress, c.after[i].nAddress);
            EXPECT_EQ(rec.writes[0][i].nValue, c.after[i].nValue);
        }
        EXPECT_FALSE(bus.writeBuffer);
    }
}

TEST_F(RecordedBus, FailingTransfersGiveTheirStatus) {
    // A reset that cannot be sent turns any status into a write failure.
    rec.scripted = true;
    rec.script = {0x00, 0x00, 0x00, 0x04, 0x00};
    rec.failWritesFrom = 0;
    const uint8_t expected[1] = {0xFF};
    EXPECT_EQ(WaitForCompletion(bus, 0, 0, expected, WaitMode::SectorErase), StatusWriteFailed);

    rec = Recorder{};
    rec.failWritesFrom = 2;  // the data pairs of the burst
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(ProgramBurst(bus, 0, data), StatusWriteFailed);
    EXPECT_TRUE(rec.reads.empty());

    rec = Recorder{};
    rec.failWritesFrom = 1;  // the second query-mode write
    EXPECT_EQ(QuerySizeExponent(bus, &RecRead), 0);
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
        bus.write = &NorWrite;
        bus.read = &NorRead;
        bus.progress = &TimedProgress;
        g_timedReports.clear();
    }
    void TearDown() override {
        FlashFpgaSetClock(nullptr);
        g_nor = nullptr;
    }
    std::unique_ptr<rux::sim::NorFlash> nor;
    DeviceBus bus;
};

TEST_F(ModelBus, ChipEraseProgressFollowsDeviceTimeAndEndsAtHundred) {
    rux::sim::NorTiming timing;
    timing.chipEraseNs = 150'000'000'000;  // half the progress scale
    Open(timing, 10'000'000);              // 10 ms of device time per bus read

    ASSERT_EQ(ChipErase(bus), StatusReady);
    EXPECT_FALSE(bus.eraseInProgress);
    ASSERT_FALSE(g_timedReports.empty());
    int atHalfTime = -1;
    int previous = 0;
    for (const auto& [ms, percent] : g_timedReports) {
        EXPECT_GE(percent, previous);
        previous = percent;
        if (atHalfTime < 0 && ms >= 150'000) atHalfTime = percent;
    }
    EXPECT_NEAR(atHalfTime, 50, 1);
    EXPECT_EQ(g_timedReports.back().second, 100);
    EXPECT_EQ(nor->Peek(0x123456), 0xFF);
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
    EXPECT_EQ(QuerySizeExponent(bus, &NorRead), 24);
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

}  // namespace
