// Each carrier fault at each step of replacing a stored block: the call ends
// within the watchdog time (or the device's own limit) plus a margin with an
// error, never with success, and the device is left in read mode, so a fresh
// engine reads it and the same program succeeds once the fault is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TempDir.h"
#include "WordCarrier.h"

namespace {

constexpr uint32_t kBlock = 0x800000;       // position 1 on a 16 MiB flash
constexpr uint32_t kHeader = 0xFE0000;      // the table sector
constexpr uint32_t kFirstEntry = kHeader + 28;

enum class Fault { FailWrite, FailRead, HangWrite, HangRead, StuckBusy, TimeLimit };

struct Step {
    const char* name;
    uint32_t address;  // the send holding (address, value) starts the step
    uint32_t value;
};
const Step kSteps[] = {
    {"block erase", kBlock, 0x30},
    {"data burst", kBlock, 0x25},
    {"table-sector erase", kHeader, 0x30},
    {"header write", kHeader, 0x25},
    {"entry write", kFirstEntry, 0x25},
};

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
void NoSleep(unsigned) {}
uint64_t SteadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
void SleepUs(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

int AnswerYes(int, int, int, void*) { return 1; }

FlashBlockEntry Entry(const std::string& file) {
    FlashBlockEntry e{};
    e.nType = 1;
    e.nPosition = 1;
    e.nAddrMode = AddrModeBasic;
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    return e;
}

// Device times the query table states exactly, short enough that a stuck chip
// is given up within about a second.
rux::sim::NorTiming Timing() {
    rux::sim::NorTiming t;
    t.bufferProgramNs = 64'000;
    t.sectorEraseNs = 16'000'000;
    t.chipEraseNs = 256'000'000;
    return t;
}

class CommitFault : public ::testing::Test {
protected:
    void SetUp() override {
        // The table's settling pause is not what these tests are about.
        static const FlashFpgaClock clock{&SteadyMs, &NoSleep, &SteadyUs, &SleepUs};
        FlashFpgaSetClock(&clock);
    }
    void TearDown() override { FlashFpgaSetClock(nullptr); }

    void Check(Fault fault, const Step& step) {
        Carrier carrier(0, Timing());
        const std::vector<uint8_t> oldData = Pattern(0x2000, 11), newData = Pattern(0x3000, 77);
        const std::string oldFile = dir.File("old.dat", oldData), newFile = dir.File("new.dat", newData);
        IFFlashFpga* engine = carrier.Open();
        engine->SetProgressCallback(&AnswerYes, nullptr);
        FlashBlockEntry entry = Entry(oldFile);
        engine->Program(&entry, 402);

        bool armed = false;
        carrier.beforeSend = [&](const uint32_t* words, int count) {
            if (armed) return;
            for (int i = 0; i + 1 < count; ++i) {
                if ((words[i] & FLASH_PORT_READ) != 0 || words[i] != step.address || words[i + 1] != step.value)
                    continue;
                armed = true;
                rux::sim::NorFaults f;
                f.failWriteTransfers = fault == Fault::FailWrite ? 1 : 0;
                f.failReadTransfers = fault == Fault::FailRead ? 1 : 0;
                f.hangNextWrite = fault == Fault::HangWrite;
                f.hangNextRead = fault == Fault::HangRead;
                f.stuckBusy = fault == Fault::StuckBusy;
                f.exceedTimeLimit = fault == Fault::TimeLimit;
                carrier.nor->SetFaults(f);
                return;
            }
        };
        entry = Entry(newFile);
        const auto start = std::chrono::steady_clock::now();
        uint32_t error = 0;
        try {
            engine->Program(&entry, 402);
        } catch (const RUXExc& e) {
            error = e.nError;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(armed);
        EXPECT_NE(error, 0u);
        EXPECT_LT(took, std::chrono::milliseconds(3000 + 2000));
        FlashFpgaClose(engine);

        // Back in read mode: a fresh engine reads the flash and programs it.
        carrier.beforeSend = nullptr;
        carrier.nor->SetFaults({});
        carrier.answers.clear();
        engine = carrier.Open();
        engine->SetProgressCallback(&AnswerYes, nullptr);
        FlashTableHeader header{};
        EXPECT_NO_THROW(engine->GetHeader(&header));
        entry = Entry(newFile);
        EXPECT_NO_THROW(engine->Program(&entry, 402));
        std::vector<uint8_t> stored(newData.size());
        carrier.nor->PeekRange(kBlock, stored.data(), stored.size());
        EXPECT_EQ(stored, newData);
        FlashFpgaClose(engine);
    }

    void CheckEveryStep(Fault fault) {
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.name);
            Check(fault, step);
        }
    }

    TempDir dir;
};

TEST_F(CommitFault, FailedWriteAtEachStep) { CheckEveryStep(Fault::FailWrite); }
TEST_F(CommitFault, FailedReadAtEachStep) { CheckEveryStep(Fault::FailRead); }
TEST_F(CommitFault, StuckChipAtEachStep) { CheckEveryStep(Fault::StuckBusy); }
TEST_F(CommitFault, TimeLimitAtEachStep) { CheckEveryStep(Fault::TimeLimit); }
// These wait the watchdog's real 3 s per step.
TEST_F(CommitFault, HungWriteAtEachStep) { CheckEveryStep(Fault::HangWrite); }
TEST_F(CommitFault, HungReadAtEachStep) { CheckEveryStep(Fault::HangRead); }

// The first thing an engine does is ask the device its size. When that fails the
// engine must not guess a geometry and carry on: the flash reads as unreadable and
// nothing is written, so the stored table and its blocks survive. Once the device
// answers again (a carrier that was away is back), the next operation reads it.
TEST_F(CommitFault, FailedSizeQueryLeavesTheFlashUnreadableAndUntouched) {
    Carrier carrier(0, Timing());
    const std::vector<uint8_t> data = Pattern(0x2000, 11);
    const std::string file = dir.File("old.dat", data);
    IFFlashFpga* engine = carrier.Open();
    engine->SetProgressCallback(&AnswerYes, nullptr);
    FlashBlockEntry entry = Entry(file);
    engine->Program(&entry, 402);
    FlashFpgaClose(engine);
    std::vector<uint8_t> table(0x1000), before(0x1000);
    carrier.nor->PeekRange(kHeader, before.data(), before.size());

    for (Fault fault : {Fault::FailWrite, Fault::FailRead}) {
        SCOPED_TRACE(fault == Fault::FailWrite ? "failed write" : "failed read");
        rux::sim::NorFaults f;
        // Every transfer fails while the carrier is away: also the read a later operation tries.
        f.failWriteTransfers = fault == Fault::FailWrite ? 1000000 : 0;
        f.failReadTransfers = fault == Fault::FailRead ? 1000000 : 0;
        carrier.nor->SetFaults(f);
        carrier.answers.clear();
        engine = carrier.Open();
        engine->SetProgressCallback(&AnswerYes, nullptr);
        FlashTableHeader header{};
        EXPECT_THROW(engine->GetHeader(&header), RUXExc);
        entry = Entry(file);
        entry.nPosition = 2;
        EXPECT_THROW(engine->Program(&entry, 402), RUXExc);
        carrier.nor->PeekRange(kHeader, table.data(), table.size());
        EXPECT_EQ(table, before);

        carrier.nor->SetFaults({});
        carrier.answers.clear();
        ASSERT_NO_THROW(engine->GetHeader(&header));
        EXPECT_EQ(header.nEntryCount, 1u);
        EXPECT_EQ(FlashFpgaGetTableState(engine), kFlashTableSound);
        FlashFpgaClose(engine);
    }
}

// A whole-chip erase whose command never reaches the chip, or whose status
// cannot be read, is an error, never "erased".
TEST_F(CommitFault, ChipEraseThatFailsOrHangsIsAnError) {
    for (Fault fault : {Fault::FailWrite, Fault::FailRead, Fault::HangWrite, Fault::StuckBusy}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Carrier carrier(0, Timing());
        IFFlashFpga* engine = carrier.Open();
        FlashTableHeader header{};
        engine->GetHeader(&header);  // the table is read before the fault
        rux::sim::NorFaults f;
        // Every transfer fails while the carrier is away: also the read a later operation tries.
        f.failWriteTransfers = fault == Fault::FailWrite ? 1000000 : 0;
        f.failReadTransfers = fault == Fault::FailRead ? 1000000 : 0;
        f.hangNextWrite = fault == Fault::HangWrite;
        f.stuckBusy = fault == Fault::StuckBusy;
        carrier.nor->SetFaults(f);
        EXPECT_THROW(engine->Erase(), RUXExc);
        FlashFpgaClose(engine);
    }
}

}  // namespace
