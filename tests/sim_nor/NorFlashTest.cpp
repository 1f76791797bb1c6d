/*
 * Exercises the simulated NOR flash chip through its bus transfers, with a manual clock that the
 * tests advance to finish or interrupt timed operations. The fixture builds a fresh erased device
 * and clock for each case, and helpers turn command sequences into address/value pairs sent as one
 * write transfer each. Status is read back through data polling: DQ7 shows the complement of the
 * last datum, DQ6 flips on every read while busy, and DQ2, DQ5 and DQ1 mark the sector being
 * erased, a time-limit failure and an aborted buffer. Later tests cover injected faults,
 * file-backed images and a clock pinned to a transfer's wire time.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NorFlash.h"

using rux::sim::ManualClock;
using rux::sim::NorFaults;
using rux::sim::NorFlash;
using rux::sim::NorTiming;

namespace {

// The erase tests treat a 2^20-byte device as eight of these sectors, so a sector here is 128 KiB.
constexpr uint32_t kSector = NorFlash::kSectorSize;
constexpr uint8_t kDQ7 = 0x80, kDQ6 = 0x40, kDQ5 = 0x20, kDQ2 = 0x04, kDQ1 = 0x02;
// Three device times in nanoseconds; the tests read them back by field name and only ever advance
// the clock by them, so the exact values matter only in relation to one another.
constexpr NorTiming kTiming{1'000, 2'000'000, 50'000'000};

using Pairs = std::vector<AddressValue>;

// Prefixes the two unlock cycles to any command tail, so each command sequence below is written
// once.
Pairs Unlock(std::initializer_list<AddressValue> tail) {
    Pairs pairs{{0xAAA, 0xAA}, {0x555, 0x55}};
    pairs.insert(pairs.end(), tail);
    return pairs;
}

// Needed after an aborted buffer program; the abort test shows that a plain reset is not enough.
const Pairs kAbortReset = Unlock({{0xAAA, 0xF0}});
const Pairs kChipErase = Unlock({{0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x10}});
// The last cycle carries the sector address; any address inside the sector selects it, as the
// sector 1 case with an offset of 0x1234 shows.
Pairs SectorErase(uint32_t s) { return Unlock({{0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {s, 0x30}}); }

// The write-buffer sequence exactly as the engine sends it.
std::vector<Pairs> BufferProgram(uint32_t a, const std::vector<uint8_t>& data) {
    // The count cycle carries n - 1 and the confirm goes to the last loaded address: for three
    // bytes at 0x41 the count is 2 and the confirm goes to 0x43.
    const uint32_t n = static_cast<uint32_t>(data.size());
    Pairs load;
    for (uint32_t i = 0; i < n; ++i) load.push_back({a + i, data[i]});
    // Four transfers, one per phase, so a test can send only the first few phases to break the
    // sequence at a chosen point.
    return {Unlock({{a, 0x25}}), {{a, n - 1}}, load, {{a + n - 1, 0x29}}};
}

class NorFlashTest : public ::testing::Test {
protected:
    // Replaces both clock and device, so a case loop that calls it starts each case from an erased
    // chip at time zero.
    void Make(int exponent = 20, NorTiming timing = kTiming) {
        clock = std::make_shared<ManualClock>();
        flash = NorFlash::CreateInMemory(exponent, timing, clock);
    }
    void SetUp() override { Make(); }

    void Send(const Pairs& pairs) { ASSERT_EQ(0, flash->WriteTransfer(pairs.data(), pairs.size())); }
    void Program(uint32_t a, const std::vector<uint8_t>& data) {
        for (const Pairs& p : BufferProgram(a, data)) Send(p);
    }
    uint8_t Read(uint32_t a) {
        uint8_t b = 0;
        EXPECT_EQ(0, flash->ReadTransfer(a, &b, 1));
        return b;
    }
    // Two reads in a row: which of the given bits changed between them.
    uint8_t Toggling(uint32_t a, uint8_t bits) { return static_cast<uint8_t>((Read(a) ^ Read(a)) & bits); }

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<NorFlash> flash;
};

TEST_F(NorFlashTest, CfiQueryReportsGeometryAndLeavesOnReset) {
    struct Case { int exponent; uint8_t sectorsLow, sectorsHigh; };
    // Sector count minus one, split into low and high bytes: 2^20 gives 8 sectors (7, 0), 2^25
    // gives 256 (0xFF, 0) and 2^26 gives 512 (0x1FF, so 0xFF and 1).
    for (const Case c : {Case{20, 7, 0}, Case{25, 0xFF, 0}, Case{26, 0xFF, 1}}) {
        SCOPED_TRACE(c.exponent);
        Make(c.exponent);
        // A programmed byte under a query address shows later that the reset returns to array
        // reads and not to erased data.
        Program(0x20, {0x12});
        clock->Advance(kTiming.bufferProgramNs);
        // The engine's size query: enter twice, read 0x4E, reset twice.
        Send({{0xAAA, 0x98}});
        Send({{0xAAA, 0x98}});
        const std::pair<uint32_t, uint8_t> expected[] = {
            {0x20, 'Q'}, {0x22, 'R'}, {0x24, 'Y'}, {0x21, 0}, {0x4E, uint8_t(c.exponent)},
            {0x54, 5},   {0x58, 1},   {0x5A, c.sectorsLow}, {0x5C, c.sectorsHigh},
            {0x5E, 0x00}, {0x60, 0x02}};
        for (auto [address, value] : expected) EXPECT_EQ(value, Read(address)) << std::hex << address;
        Send({{0x000, 0xF0}});
        Send({{0x000, 0xF0}});
        EXPECT_EQ(0x12, Read(0x20));
        // 0x4E was never programmed, so once the query is left it reads as erased.
        EXPECT_EQ(0xFF, Read(0x4E));
    }
}

TEST_F(NorFlashTest, QueryIsNotEnteredByOtherAddressesAndSurvivesStrayWrites) {
    // The query command counts only at 0xAAA, so this write leaves the array readable.
    Send({{0x123, 0x98}});
    EXPECT_EQ(0xFF, Read(0x20));
    Send({{0xAAA, 0x98}, {0x100, 0x00}});
    EXPECT_EQ('Q', Read(0x20));
    Send({{0x4000, 0xF0}});  // any address leaves the query
    EXPECT_EQ(0xFF, Read(0x20));
}

TEST_F(NorFlashTest, ProgrammingOnlyClearsBits) {
    struct Case { uint8_t first, second, stored; };
    // The stored byte is the AND of both writes, e.g. 0xF0 & 0x3C = 0x30; each case uses its own
    // fresh address 0x40 further on.
    const Case cases[] = {{0xF0, 0x3C, 0x30}, {0x00, 0xFF, 0x00}, {0xFF, 0xA5, 0xA5}, {0x0F, 0xF0, 0x00}};
    uint32_t a = 0x1000;
    for (const Case& c : cases) {
        Program(a, {c.first});
        clock->Advance(kTiming.bufferProgramNs);
        Program(a, {c.second});
        clock->Advance(kTiming.bufferProgramNs);
        EXPECT_EQ(c.stored, Read(a)) << std::hex << a;
        a += 0x40;
    }
}

TEST_F(NorFlashTest, StrayWritesInReadArrayAreIgnored) {
    // None of these writes follows the unlock pair, so even after the longest device time the
    // array is unchanged and the part is idle.
    Send({{0x100, 0x00}, {0x555, 0x55}, {0xAAA, 0x29}, {0x200, 0x30}});
    clock->Advance(kTiming.chipEraseNs);
    std::vector<uint8_t> bytes(0x300);
    flash->PeekRange(0, bytes.data(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(0x300, 0xFF), bytes);
    EXPECT_FALSE(flash->IsBusy());
}

TEST_F(NorFlashTest, BufferProgramShowsDataPollingUntilDone) {
    Program(0x41, {0x11, 0x22, 0x83});
    ASSERT_TRUE(flash->IsBusy());
    const uint8_t s = Read(0x43);
    // 0x83 has bit 7 set, so the status shows it clear.
    EXPECT_EQ(0, s & kDQ7) << "DQ7 shows the complement of the last datum (0x83)";
    EXPECT_EQ(kDQ6, Toggling(0x43, kDQ6));
    // Peek reads the array directly, bypassing the status read, and shows the data is not stored
    // until the program time has passed.
    EXPECT_EQ(0xFF, flash->Peek(0x41));
    clock->Advance(kTiming.bufferProgramNs);
    EXPECT_FALSE(flash->IsBusy());
    uint8_t out[4] = {};
    ASSERT_EQ(0, flash->ReadTransfer(0x40, out, 4));
    // 0x40 lies outside the programmed range and stays erased.
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0x11, out[1]);
    EXPECT_EQ(0x22, out[2]);
    EXPECT_EQ(0x83, out[3]);
}

TEST_F(NorFlashTest, ReadTransferWhileBusyIsAStatusReadPerByte) {
    Program(0, {0x00});
    uint8_t out[4] = {};
    ASSERT_EQ(0, flash->ReadTransfer(0, out, 4));
    // Each byte of a single transfer is a separate status read, so DQ6 differs between every
    // neighbouring pair.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(kDQ6, (out[i] ^ out[i - 1]) & kDQ6) << i;
    EXPECT_EQ(4u, flash->Counters().busReads);
}

TEST_F(NorFlashTest, EraseIsBusyForItsTimeThenErases) {
    struct Case { const char* name; Pairs command; uint64_t busyNs; uint32_t erasedFrom, erasedTo; };
    const Case cases[] = {
        {"sector 1", SectorErase(kSector + 0x1234), kTiming.sectorEraseNs, kSector, 2 * kSector},
        {"sector 7", SectorErase(7 * kSector), kTiming.sectorEraseNs, 7 * kSector, 8 * kSector},
        {"chip", kChipErase, kTiming.chipEraseNs, 0, 8 * kSector},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        for (uint32_t s = 0; s < 8; ++s) {
            Program(s * kSector + 0x10, {0x00});
            clock->Advance(kTiming.bufferProgramNs);
        }
        Send(c.command);
        // One nanosecond short of the erase time the part is still busy and the old data is still
        // in place; the last nanosecond finishes it.
        clock->Advance(c.busyNs - 1);
        EXPECT_TRUE(flash->IsBusy());
        EXPECT_EQ(kDQ6, Toggling(c.erasedFrom, kDQ6));
        EXPECT_EQ(0x00, flash->Peek(c.erasedFrom + 0x10));
        clock->Advance(1);
        EXPECT_FALSE(flash->IsBusy());
        for (uint32_t s = 0; s < 8; ++s) {
            const uint32_t a = s * kSector + 0x10;
            const bool erased = a >= c.erasedFrom && a < c.erasedTo;
            // Only the marker bytes inside the erased range return to 0xFF; every other sector
            // keeps its 0x00.
            EXPECT_EQ(erased ? 0xFF : 0x00, Read(a)) << "sector " << s;
        }
    }
}

TEST_F(NorFlashTest, Dq2TogglesOnlyInTheSectorBeingErased) {
    Send(SectorErase(3 * kSector));
    EXPECT_EQ(kDQ2, Toggling(3 * kSector + 0x777, kDQ2));
    // DQ2 stays still outside the erasing sector while DQ6 keeps toggling everywhere, which is how
    // a poller tells which sector is being erased.
    EXPECT_EQ(0, Toggling(2 * kSector, kDQ2));
    EXPECT_EQ(0, Toggling(4 * kSector + 5, kDQ2));
    EXPECT_EQ(kDQ6, Toggling(4 * kSector + 5, kDQ6));
    clock->Advance(kTiming.sectorEraseNs);
    Send(kChipErase);
    // A chip erase covers every sector, so DQ2 toggles in each one sampled.
    for (uint32_t s : {0u, 3u, 7u}) EXPECT_EQ(kDQ2, Toggling(s * kSector, kDQ2)) << s;
}

TEST_F(NorFlashTest, SuspendedEraseReadsOtherSectorsAndResumes) {
    Program(kSector, {0x5A});
    clock->Advance(kTiming.bufferProgramNs);
    Send(SectorErase(2 * kSector));
    clock->Advance(kTiming.sectorEraseNs / 2);
    // Suspend after half the erase time; the advance that follows proves that suspended time is
    // not counted toward the erase.
    Send({{0, 0xB0}});
    clock->Advance(kTiming.sectorEraseNs);  // time while suspended does not count
    EXPECT_EQ(0x5A, Read(kSector));
    // While suspended, DQ6 stops but DQ2 still toggles in the suspended sector.
    EXPECT_EQ(0, Toggling(2 * kSector, kDQ6));
    EXPECT_EQ(kDQ2, Toggling(2 * kSector, kDQ2));
    // Resume; only the remaining half of the erase time is needed before the part is idle.
    Send({{0, 0x30}});
    EXPECT_TRUE(flash->IsBusy());
    clock->Advance(kTiming.sectorEraseNs / 2);
    EXPECT_FALSE(flash->IsBusy());
}

TEST_F(NorFlashTest, BrokenBufferSequenceAbortsUntilAbortReset) {
    const uint32_t a = 0x2000;
    struct Case { const char* name; std::vector<Pairs> sequence; uint8_t lastDatum; };
    const Case cases[] = {
        {"count above 32", {Unlock({{a, 0x25}}), {{a, 32}}}, 0xFF},
        {"count in another sector", {Unlock({{a, 0x25}}), {{a + kSector, 0}}}, 0xFF},
        {"data in another sector", {Unlock({{a, 0x25}}), {{a, 1}}, {{a, 0x01}, {a + kSector + 1, 0x02}}}, 0x01},
        {"data outside the page", {Unlock({{a, 0x25}}), {{a, 1}}, {{a + 31, 0x03}, {a + 32, 0x04}}}, 0x03},
        {"more data than counted", {Unlock({{a, 0x25}}), {{a, 0}}, {{a, 0x85}, {a + 1, 0x06}}}, 0x85},
        {"confirm at the wrong address", {Unlock({{a, 0x25}}), {{a, 1}}, {{a, 0x07}, {a + 1, 0x08}}, {{a, 0x29}}}, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        for (const Pairs& p : c.sequence) Send(p);
        // lastDatum is the last byte accepted before the abort, or 0xFF when none was loaded.
        const uint8_t status = Read(a);
        EXPECT_EQ(kDQ1, status & kDQ1);
        // e.g. lastDatum 0x85 gives ~0x85 = 0x7A, so DQ7 must read clear.
        EXPECT_EQ(static_cast<uint8_t>(~c.lastDatum) & kDQ7, status & kDQ7);
        EXPECT_EQ(kDQ6, Toggling(a, kDQ6));
        // Waiting past every device time shows that the abort state does not end on its own.
        clock->Advance(kTiming.chipEraseNs);
        Send({{0, 0xF0}});  // a plain reset does not clear an abort
        EXPECT_EQ(kDQ1, Read(a) & kDQ1);
        Send(kAbortReset);
        EXPECT_EQ(0xFF, Read(a));
        std::vector<uint8_t> bytes(2 * kSector);
        flash->PeekRange(0, bytes.data(), bytes.size());
        // Covers the first two sectors, including the other-sector addresses a few of the cases
        // tried to load.
        EXPECT_EQ(std::vector<uint8_t>(2 * kSector, 0xFF), bytes) << "an aborted buffer programs nothing";
        // After the abort reset, a correct buffer program at the same address works.
        Program(a, {0x42});
        clock->Advance(kTiming.bufferProgramNs);
        EXPECT_EQ(0x42, Read(a));
    }
}

TEST_F(NorFlashTest, TimeLimitFaultRaisesDq5UntilReset) {
    struct Case { const char* name; std::vector<Pairs> command; uint64_t busyNs; };
    const Case cases[] = {
        {"program", BufferProgram(0x100, {0x00}), kTiming.bufferProgramNs},
        {"sector erase", {SectorErase(0)}, kTiming.sectorEraseNs},
        {"chip erase", {kChipErase}, kTiming.chipEraseNs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        NorFaults faults;
        faults.exceedTimeLimit = true;
        flash->SetFaults(faults);
        for (const Pairs& p : c.command) Send(p);
        // Read right after the command, before any time has passed.
        EXPECT_EQ(0, Read(0x100) & kDQ5) << "DQ5 rises only when the time is over";
        clock->Advance(c.busyNs);
        // Once the operation's time has run out DQ5 rises, and it stays up over a second period
        // while DQ6 keeps toggling.
        EXPECT_EQ(kDQ5, Read(0x100) & kDQ5);
        EXPECT_EQ(kDQ6, Toggling(0x100, kDQ6));
        clock->Advance(c.busyNs);
        EXPECT_EQ(kDQ5, Read(0x100) & kDQ5);
        // Here a plain reset does end the failed operation and returns the part to array reads.
        Send({{0, 0xF0}});
        EXPECT_EQ(0xFF, Read(0x100)) << "the failed operation changed nothing";
        EXPECT_EQ(0, Toggling(0x100, kDQ6));
    }
}

TEST_F(NorFlashTest, StuckBusyNeverFinishesWhileTheFaultLasts) {
    NorFaults faults;
    faults.stuckBusy = true;
    flash->SetFaults(faults);
    Send(SectorErase(0));
    // Sent while the erase is busy, so it has no effect on the stuck state.
    Send({{0, 0xF0}});  // a reset is ignored while the part is busy
    clock->Advance(100 * kTiming.chipEraseNs);
    EXPECT_TRUE(flash->IsBusy());
    EXPECT_EQ(kDQ6, Toggling(0, kDQ6));
    // Clearing the faults ends the busy state at once, with no clock advance needed.
    flash->SetFaults({});
    EXPECT_FALSE(flash->IsBusy());
    EXPECT_EQ(0xFF, Read(0));
}

TEST_F(NorFlashTest, InjectedTransferFailuresNeverReachTheChip) {
    struct Case { const char* name; NorFaults faults; bool writes; std::vector<int> results; };
    // Counts fail the next N transfers; the "after" fields let N transfers pass and then fail one,
    // and -1 turns that off, as the cases show.
    auto f = [](int failWrites, int failReads, int writeAfter, int readAfter) {
        NorFaults faults;
        faults.failWriteTransfers = failWrites;
        faults.failReadTransfers = failReads;
        faults.failWriteAfter = writeAfter;
        faults.failReadAfter = readAfter;
        return faults;
    };
    const Case cases[] = {
        {"next two writes", f(2, 0, -1, -1), true, {1, 1, 0, 0}},
        {"write after two", f(0, 0, 2, -1), true, {0, 0, 1, 0}},
        {"next read", f(0, 1, -1, -1), false, {1, 0, 0}},
        {"read after one", f(0, 0, -1, 1), false, {0, 1, 0}},
        {"reads only", f(0, 3, -1, -1), true, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        flash->SetFaults(c.faults);
        for (size_t i = 0; i < c.results.size(); ++i) {
            const auto before = flash->Counters();
            const AddressValue pair{0xAAA, 0x98};
            uint8_t buffer[2] = {0xAB, 0xAB};
            const int rc = c.writes ? flash->WriteTransfer(&pair, 1) : flash->ReadTransfer(0, buffer, 2);
            EXPECT_EQ(c.results[i] != 0, rc != 0) << "transfer " << i;
            const auto after = flash->Counters();
            const uint64_t reached = c.writes ? after.busWrites - before.busWrites : after.busReads - before.busReads;
            // A failed transfer reaches no bus cycle; a good write makes one and a good two-byte
            // read makes two.
            EXPECT_EQ(rc != 0 ? 0u : (c.writes ? 1u : 2u), reached) << "transfer " << i;
            // Leaves the query mode entered by the successful write before the next transfer.
            if (c.writes) flash->BusWrite(0, 0xF0);  // not a transfer: it must not use up a fault
        }
    }
}

TEST_F(NorFlashTest, HungTransferReturnsFailureWhenAborted) {
    for (const bool hangRead : {true, false}) {
        SCOPED_TRACE(hangRead ? "read" : "write");
        Make();
        // Sent before any hang is armed; the test checks it is not kept for the hang that follows.
        flash->AbortTransfer();  // a stale abort must not release the next hang
        NorFaults faults;
        faults.hangNextRead = hangRead;
        faults.hangNextWrite = !hangRead;
        flash->SetFaults(faults);
        // -2 is a marker meaning the transfer has not returned yet.
        std::atomic<int> rc{-2};
        std::thread transfer([&] {
            uint8_t b = 0;
            const AddressValue pair{0xAAA, 0x98};
            rc = hangRead ? flash->ReadTransfer(0, &b, 1) : flash->WriteTransfer(&pair, 1);
        });
        // The counter moves under the same lock the hung transfer releases as it waits.
        auto started = [&] {
            const auto c = flash->Counters();
            return (hangRead ? c.readTransfers : c.writeTransfers) == 1;
        };
        while (!started()) std::this_thread::yield();
        // The transfer has been counted but has not returned, so it is hanging.
        EXPECT_EQ(-2, rc.load());
        flash->AbortTransfer();
        transfer.join();
        EXPECT_NE(0, rc.load());
        // An aborted hang reaches the chip with no bus cycle.
        EXPECT_EQ(0u, flash->Counters().busWrites + flash->Counters().busReads);
        uint8_t b = 0;
        EXPECT_EQ(0, flash->ReadTransfer(0, &b, 1)) << "only the next transfer hangs";
    }
}

class NorImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and tests apart; the folder is removed
        // before and after each test.
        dir = std::filesystem::temp_directory_path() /
              ("nor-image-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(NorImageTest, ContentsPersistBetweenOpens) {
    const auto image = dir / "module.img";
    const NorTiming instant{0, 0, 0};
    {
        // A new image is created at full size and reads as erased; instant timing lets the program
        // finish without moving the clock.
        auto flash = NorFlash::OpenImage(image, 18, instant);
        EXPECT_EQ(uint64_t{1} << 18, std::filesystem::file_size(image));
        EXPECT_EQ(0xFF, flash->Peek(0x3FFFF));
        for (const auto& p : BufferProgram(kSector + 0x20, {0xDE, 0xAD})) {
            ASSERT_EQ(0, flash->WriteTransfer(p.data(), p.size()));
        }
        EXPECT_EQ(0xAD, flash->Peek(kSector + 0x21));
    }
    auto again = NorFlash::OpenImage(image, 18, instant);
    EXPECT_EQ(0xDE, again->Peek(kSector + 0x20));
    EXPECT_EQ(0xAD, again->Peek(kSector + 0x21));
    EXPECT_EQ(0xFF, again->Peek(kSector + 0x22));
    EXPECT_EQ(std::vector<std::filesystem::path>{image},
              std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir), {}))
        << "no temporary file left behind";
}

TEST_F(NorImageTest, WrongSizeImageIsRefusedAndKept) {
    const auto image = dir / "small.img";
    std::ofstream(image) << std::string(1000, 'x');
    // A file of the wrong size is rejected and left as it was.
    EXPECT_THROW(NorFlash::OpenImage(image, 18), std::runtime_error);
    EXPECT_EQ(1000u, std::filesystem::file_size(image));
    // A directory in place of a file is refused as well.
    EXPECT_THROW(NorFlash::OpenImage(dir, 18), std::runtime_error);
}

TEST_F(NorImageTest, SizeExponentOutsideTheDeviceRangeIsRefused) {
    for (int exponent : {-1, 0, 16, 32, 40}) {
        EXPECT_THROW(NorFlash::CreateInMemory(exponent), std::invalid_argument) << exponent;
        EXPECT_THROW(NorFlash::OpenImage(dir / "x.img", exponent), std::invalid_argument) << exponent;
    }
    // Rejecting the exponent creates no file.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.img"));
}

}  // namespace

namespace {

// Behind a link of posted writes the chip times each transfer from the moment
// it went on the wire, however late the host came to make its bus cycles: a
// program whose transfer went out 150 us ago is done 200 us after that, not 200
// us after now.
TEST(WireClockTest, ATransferMadeLateIsTimedFromItsWireTime) {
    auto clock = std::make_shared<rux::sim::WireClock>();
    auto flash = NorFlash::CreateInMemory(20, NorTiming{}, clock);
    // The wire time is set 150 us in the past against the real clock.
    const uint64_t wire = rux::sim::RealClock().NowNs() - 150'000;
    clock->Pin(wire);
    for (const auto& [address, value] : {std::pair<uint32_t, uint8_t>{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}})
        flash->BusWrite(address, value);
    flash->BusWrite(0x10, 0x12);
    clock->Unpin();
    const struct {
        uint64_t afterWireNs;
        bool busy;
    } cases[] = {{190'000, true}, {NorTiming{}.bufferProgramNs, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterWireNs);
        clock->Pin(wire + c.afterWireNs);
        EXPECT_EQ(flash->IsBusy(), c.busy);
        clock->Unpin();
    }
    EXPECT_EQ(flash->Peek(0x10), 0x12);
}

}  // namespace
