// The engine through its shared library, end to end on the NOR flash model: what
// lands in the flash and in its table, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TempDir.h"

namespace {

using rux::sim::ManualClock;
using rux::sim::NorFlash;

// Start of the table sector on the 2^25-byte device that SetUp opens: with 256 sectors each sector
// is 0x20000 bytes, and 0x2000000 - 0x20000 = 0x1FE0000 is the last one.
constexpr uint32_t kHeader32M = 0x1FE0000;

// The callbacks are plain functions: the bench they reach lives here.
struct Bench {
    // Shared so that the flash model and the clock callbacks below advance the same device time.
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<NorFlash> nor;
    std::vector<AddressValue> pairs;  // every bus write the engine made
    std::vector<std::pair<int, int>> questions;  // (block number, answer)
    std::vector<int> percents;
    int answer = 1;
};
// The bus and clock callbacks take no context pointer, so they reach the current bench through
// this global; the fixture sets it in OpenDevice and clears it in TearDown.
Bench* g_bench = nullptr;

// byteCount is in bytes and is divided by 8 to get the pair count (for example, 96 bytes gives 12
// pairs). The pairs are logged before the flash sees them, so bench.pairs also holds writes the
// flash rejects.
int BenchWrite(AddressValue* pairs, int byteCount) {
    g_bench->pairs.insert(g_bench->pairs.end(), pairs, pairs + byteCount / 8);
    return g_bench->nor->WriteTransfer(pairs, static_cast<size_t>(byteCount) / 8);
}
int BenchRead(unsigned address, unsigned char* buffer, int count) {
    return g_bench->nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
// Simulates the host giving up on a transfer by aborting the flash's current one.
int BenchTimeout() {
    g_bench->nor->AbortTransfer();
    return 0;
}
// Kind 1 is a yes/no question about an existing block, recorded as (value, answer). The returned
// answer decides it: 0 refuses, which the tests see as error 0xF0009. Every other kind is logged
// as a percentage and always accepted.
int BenchProgress(int kind, int value, int, void* context) {
    auto* bench = static_cast<Bench*>(context);
    if (kind == 1) {
        bench->questions.emplace_back(value, bench->answer);
        return bench->answer;
    }
    bench->percents.push_back(value);
    return 1;
}
// The clock counts nanoseconds, so truncation applies: 2'500'000 ns reads as 2 ms.
uint64_t BenchNowMs() { return g_bench->clock->NowNs() / 1'000'000; }
void BenchSleepMs(unsigned ms) { g_bench->clock->Advance(uint64_t{ms} * 1'000'000); }

// Returns the engine's error code, or 0 when the operation completes. Exceptions of any other type
// pass through to the test.
uint32_t ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RUXExc& e) {
        return e.nError;
    }
    return 0;
}

// The entry is zero-initialised, so copying at most size-1 bytes always leaves a terminating zero
// even for overlong names. Position together with mode decides placement. In basic mode the tests
// show position n landing at n * 0x800000.
FlashBlockEntry Entry(const std::string& file, int position, int mode = AddrModeBasic, uint32_t address = 0) {
    FlashBlockEntry e{};
    e.nType = 1;
    e.nPosition = position;
    e.nAddrMode = mode;
    e.nAddress = address;
    e.nVerMajor = 1;
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    std::strncpy(e.szComment, "test block", sizeof e.szComment - 1);
    return e;
}

class Engine : public ::testing::Test {
protected:
    // Exponent 25 gives a 32 MiB device, whose table sector is kHeader32M.
    void SetUp() override { OpenDevice(25); }
    void TearDown() override {
        if (engine != nullptr) FlashFpgaClose(engine);
        // Detaches the clock before bench is destroyed, so nothing later calls into a dead
        // ManualClock.
        FlashFpgaSetClock(nullptr);
        g_bench = nullptr;
    }

    // Short program and erase times keep each test's simulated waits small. The clock object is
    // static because the engine keeps the pointer after this function returns.
    void OpenDevice(int exponent) {
        rux::sim::NorTiming fast;
        fast.bufferProgramNs = 2'000;
        fast.sectorEraseNs = 100'000;
        fast.chipEraseNs = 1'000'000;
        bench.clock = std::make_shared<ManualClock>(1'000);  // 1 us of device time per bus read
        bench.nor = NorFlash::CreateInMemory(exponent, fast, bench.clock);
        g_bench = &bench;
        static const FlashFpgaClock clock{&BenchNowMs, &BenchSleepMs};
        FlashFpgaSetClock(&clock);
        engine = OpenEngine();
    }
    // Every engine shares the same bus callbacks and therefore the same flash. Only the progress
    // callback carries the bench as context.
    IFFlashFpga* OpenEngine() {
        IFFlashFpga* e = FlashFpgaOpen(&BenchWrite, &BenchRead, &BenchTimeout);
        EXPECT_NE(e, nullptr);
        e->SetProgressCallback(&BenchProgress, &bench);
        return e;
    }
    // A fresh engine sees only what the flash holds.
    void Reopen() {
        FlashFpgaClose(engine);
        engine = OpenEngine();
    }
    // Reads the header first, then asks for entries 0, 1, 2, … until GetBlock raises any error;
    // the first failure ends the list.
    std::vector<FlashBlockEntry> Blocks() {
        FlashTableHeader h{};
        engine->GetHeader(&h);
        std::vector<FlashBlockEntry> blocks;
        for (int i = 0;; ++i) {
            FlashBlockEntry e{};
            if (ErrorOf([&] { engine->GetBlock(i, &e); }) != 0) break;
            blocks.push_back(e);
        }
        return blocks;
    }
    std::vector<uint32_t> Addresses() {
        std::vector<uint32_t> out;
        for (const auto& b : Blocks()) out.push_back(b.nAddress);
        return out;
    }
    // Reads the model directly, not through BenchRead, so checking the contents adds nothing to
    // bench.pairs.
    std::vector<uint8_t> Flash(uint32_t address, size_t count) const {
        std::vector<uint8_t> out(count);
        bench.nor->PeekRange(address, out.data(), count);
        return out;
    }
    std::string DataFile(const std::string& name, size_t size, uint8_t seed = 1) {
        return dir.File(name, Pattern(size, seed));
    }
    // Program takes a non-const pointer, so a copy is passed and the caller's entry stays as
    // built. The type ends up in the header's nModuleType (0x21 by default).
    void Program(const FlashBlockEntry& entry, int type = 0x21) {
        FlashBlockEntry copy = entry;
        engine->Program(&copy, type);
    }
    // Writes bytes straight into the array, as leftovers of another tool would be.
    void RawProgram(uint32_t address, const std::vector<uint8_t>& data) {
        for (size_t done = 0; done < data.size(); done += 32) {
            const size_t n = std::min<size_t>(32, data.size() - done);
            const uint32_t a = address + static_cast<uint32_t>(done);
            std::vector<AddressValue> seq = {{0xAAA, 0xAA}, {0x555, 0x55}, {a, 0x25}, {a, uint32_t(n - 1)}};
            for (size_t i = 0; i < n; ++i) seq.push_back({a + uint32_t(i), data[done + i]});
            seq.push_back({a + uint32_t(n - 1), 0x29});
            ASSERT_EQ(bench.nor->WriteTransfer(seq.data(), seq.size()), 0);
            while (bench.nor->IsBusy()) bench.clock->Advance(1'000'000);
        }
    }

    TempDir dir;
    Bench bench;
    IFFlashFpga* engine = nullptr;
};

// A blank array has no magic, yet reading the header succeeds. Asking for entry 0 gives 0xF0001,
// and the 32 MiB part reports 256 sectors.
TEST_F(Engine, BlankDeviceIsReadableWithoutTable) {
    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_NE(h.nMagic, kFlashTableMagic);
    FlashBlockEntry e{};
    EXPECT_EQ(ErrorOf([&] { engine->GetBlock(0, &e); }), 0xF0001u);
    int count = 0;
    engine->GetSectorCount(&count);
    EXPECT_EQ(count, 256);
}

TEST_F(Engine, ProgramStoresDataAndTableThatAFreshEngineReadsBack) {
    std::vector<uint8_t> bit = Pattern(5000, 3);
    bit[64] = 0xFF;
    const std::string bitFile = dir.File("top.bit", bit);
    const std::string datFile = DataFile("coeffs.dat", 0x20010);

    // Optimized mode ignores position for placement and packs blocks one after another from
    // address 0.
    Program(Entry(bitFile, 0, AddrModeOptimized));
    Program(Entry(datFile, 1, AddrModeOptimized));
    const uint32_t bitCrc = engine->GetFileCrc(bitFile.c_str());

    // Reopening drops the first engine's in-memory state, so the checks below can only pass if the
    // table was written to the flash.
    Reopen();
    const auto blocks = Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].nAddress, 0u);
    EXPECT_EQ(blocks[0].nByteCount, 5000u - 64u + 8u);
    EXPECT_EQ(blocks[0].nCrc, bitCrc);
    EXPECT_STREQ(blocks[0].szFileName, bitFile.c_str());
    EXPECT_STREQ(blocks[0].szComment, "test block");
    EXPECT_EQ(blocks[1].nAddress, 0x20000u);  // right after the one-sector bitstream
    EXPECT_EQ(blocks[1].nLastOffset, 0x3FFFFu);
    EXPECT_EQ(Flash(0x20000, 0x20010), Pattern(0x20010, 1));
    EXPECT_EQ(Flash(0, 4), std::vector<uint8_t>(4, 0xBC));

    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_EQ(h.nMagic, kFlashTableMagic);
    EXPECT_EQ(h.nEntryCount, 2u);
    EXPECT_EQ(h.nModuleType, 0x21u);
    // The header takes 28 bytes of the table sector and the first entry starts right after it.
    EXPECT_EQ(h.nFirstEntry, kHeader32M + 28);
    int index = -1;
    engine->FindBlock(1, &index);
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(bench.percents.empty());
}

TEST_F(Engine, ProgressOfAProgramRisesToTheEnd) {
    Program(Entry(DataFile("a.dat", 0x30000), 1));
    ASSERT_FALSE(bench.percents.empty());
    EXPECT_TRUE(std::is_sorted(bench.percents.begin(), bench.percents.end()));
    EXPECT_EQ(bench.percents.back(), 100);
}

TEST_F(Engine, SamePositionAsksBeforeReplacing) {
    const std::string first = DataFile("first.dat", 100, 1);
    const std::string second = DataFile("second.dat", 300, 2);
    // The same replacement is run once refused (0) and once accepted (1); Erase resets the flash
    // before each pass.
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        engine->Erase();
        Program(Entry(first, 2));
        bench.questions.clear();
        bench.answer = answer;
        const uint32_t error = ErrorOf([&] { Program(Entry(second, 2)); });
        ASSERT_EQ(bench.questions.size(), 1u);
        // The question names the stored block's index in the table, not its position.
        EXPECT_EQ(bench.questions[0].first, 0);
        const auto blocks = Blocks();
        ASSERT_EQ(blocks.size(), 1u);
        if (answer == 0) {
            EXPECT_EQ(error, 0xF0009u);
            EXPECT_STREQ(blocks[0].szFileName, first.c_str());
            // Position 2 in basic mode is 0x1000000, so the old data is still there after a
            // refusal.
            EXPECT_EQ(Flash(0x1000000, 100), Pattern(100, 1));
        } else {
            EXPECT_EQ(error, 0u);
            EXPECT_STREQ(blocks[0].szFileName, second.c_str());
            EXPECT_EQ(Flash(0x1000000, 300), Pattern(300, 2));
        }
    }
}

// With 0x20000-byte sectors, two blocks overlap when they touch any common sector. In the first
// case the new range 0x0..0x20000 reaches the stored block's first byte. In the adjacent case the
// stored block ends at 0x1FFFF, so no sector is shared.
TEST_F(Engine, OverlappedBlocksAreErasedFirst) {
    struct Case {
        const char* name;
        uint32_t storedAddress;
        size_t storedSize;
        uint32_t newAddress;
        size_t newSize;
        bool overlaps;
    } const cases[] = {
        {"new block covers the stored one", 0x20000, 0x100, 0x0, 0x20001, true},
        {"stored block starts inside", 0x20000, 0x20001, 0x0, 0x30000, true},
        // Neither end of the stored block lies in the new range, yet they share a
        // sector: writing there without erasing would corrupt both.
        {"stored block encloses the new one", 0x0, 0x20001, 0x20000, 0x100, true},
        {"adjacent blocks", 0x0, 0x20000, 0x20000, 0x100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->Erase();
        // Negative position with user mode places the block at the given address.
        Program(Entry(DataFile("stored.dat", c.storedSize, 5), -1, AddrModeUser, c.storedAddress));
        bench.questions.clear();
        bench.answer = 1;
        const std::string fresh = DataFile("new.dat", c.newSize, 9);
        ASSERT_EQ(ErrorOf([&] { Program(Entry(fresh, -1, AddrModeUser, c.newAddress)); }), 0u);
        EXPECT_EQ(bench.questions.size(), c.overlaps ? 1u : 0u);
        // An accepted overlap replaces the stored entry, so one entry remains; without overlap
        // both are listed.
        EXPECT_EQ(Blocks().size(), c.overlaps ? 1u : 2u);
        EXPECT_EQ(Flash(c.newAddress, c.newSize), Pattern(c.newSize, 9));
        if (!c.overlaps) {
            EXPECT_EQ(Flash(c.storedAddress, c.storedSize), Pattern(c.storedSize, 5));
        }
    }
}

TEST_F(Engine, RefusedOverlapLeavesEverythingStored) {
    // The new range 0x20000..0x5FFFF covers the stored block at 0x40000, so the engine asks; it is
    // answered with a refusal.
    Program(Entry(DataFile("stored.dat", 0x100, 5), -1, AddrModeUser, 0x40000));
    bench.answer = 0;
    EXPECT_EQ(ErrorOf([&] { Program(Entry(DataFile("new.dat", 0x40000, 9), -1, AddrModeUser, 0x20000)); }),
              0xF0009u);
    ASSERT_EQ(Addresses(), std::vector<uint32_t>{0x40000});
    EXPECT_EQ(Flash(0x40000, 0x100), Pattern(0x100, 5));
    // The refusal comes before any erase or program, so the new range is still blank.
    EXPECT_EQ(Flash(0x20000, 16), std::vector<uint8_t>(16, 0xFF));
}

// The file and its data are unchanged and only the comment and minor version differ. Every bus
// write should therefore fall in the table sector or at the low command addresses, never near the
// data at 0x800000.
TEST_F(Engine, MetadataOnlyChangeRewritesOnlyTheTable) {
    const std::string file = DataFile("a.dat", 0x1000);
    Program(Entry(file, 1));
    const FlashBlockEntry before = Blocks().at(0);
    ASSERT_NE(before.nCrc, 0u);
    bench.pairs.clear();

    FlashBlockEntry changed = Entry(file, 1);
    std::strcpy(changed.szComment, "new comment");
    changed.nVerMinor = 4;
    Program(changed);

    const size_t outside = std::count_if(bench.pairs.begin(), bench.pairs.end(), [](const AddressValue& p) {
        return p.nAddress >= 0x1000 && p.nAddress < kHeader32M;  // beyond the command addresses
    });
    EXPECT_EQ(outside, 0u);
    // The table itself must still be rewritten.
    EXPECT_FALSE(bench.pairs.empty());
    Reopen();
    const FlashBlockEntry after = Blocks().at(0);
    EXPECT_STREQ(after.szComment, "new comment");
    EXPECT_EQ(after.nVerMinor, 4);
    EXPECT_EQ(after.nCrc, before.nCrc);  // the data did not change, nor its checksum
}

TEST_F(Engine, EraseBitstreamErasesItsSectorsAndCompactsTheTable) {
    Program(Entry(DataFile("a.dat", 0x100, 1), 0));
    Program(Entry(DataFile("b.dat", 0x100, 2), 1));
    Program(Entry(DataFile("c.dat", 0x100, 3), 2));
    // Position 1 in basic mode is the block at 0x800000.
    engine->EraseBitstream(1);
    EXPECT_EQ(Flash(0x800000, 0x100), std::vector<uint8_t>(0x100, 0xFF));
    Reopen();
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 0x1000000}));
    FlashBlockEntry e{};
    // After the erase only two entries remain, so index 2 and the unknown position 5 both give
    // 0xF000A.
    EXPECT_EQ(ErrorOf([&] { engine->EraseBitstream(5); }), 0xF000Au);
    EXPECT_EQ(ErrorOf([&] { engine->GetBlock(2, &e); }), 0xF000Au);
}

TEST_F(Engine, EraseRegionDropsEveryEntryFromItsAddressOn) {
    Program(Entry(DataFile("a.dat", 0x100, 1), 0));
    Program(Entry(DataFile("b.dat", 0x100, 2), 1));
    Program(Entry(DataFile("c.dat", 0x100, 3), 2));
    // The third argument becomes the header's module type, as checked below.
    engine->EraseRegion(0x800000, 0x20000, 0x33);
    EXPECT_EQ(Flash(0x800000, 0x100), std::vector<uint8_t>(0x100, 0xFF));
    EXPECT_EQ(Flash(0x1000000, 0x100), Pattern(0x100, 3));  // beyond the region: dropped, not erased
    Reopen();
    // Entries at or after the region start are removed from the table, even the one at 0x1000000
    // whose data stays.
    EXPECT_EQ(Addresses(), std::vector<uint32_t>{0});
    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_EQ(h.nModuleType, 0x33u);
}

TEST_F(Engine, EraseKeepsTheHeaderWithNoEntries) {
    // The module type passed here must survive the erase.
    Program(Entry(DataFile("a.dat", 0x100), 0), 0x44);
    engine->Erase();
    EXPECT_EQ(Flash(0, 0x100), std::vector<uint8_t>(0x100, 0xFF));
    Reopen();
    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_EQ(h.nMagic, kFlashTableMagic);
    EXPECT_EQ(h.nEntryCount, 0u);
    EXPECT_EQ(h.nModuleType, 0x44u);
    EXPECT_TRUE(Blocks().empty());
}

// Each case either reaches or starts inside the table sector. Position 3 with 0x800000 bytes ends
// at 0x1FFFFFF. 0x1FC0000 + 0x20001 ends exactly on 0x1FE0000. The first case also covers the
// stored block, yet it must be refused without a question.
TEST_F(Engine, BlocksReachingTheTableSectorAreRefusedBeforeAnythingIsErased) {
    Program(Entry(DataFile("old.dat", 0x100, 7), 3));  // basic: 0x1800000
    const struct {
        const char* name;
        FlashBlockEntry entry;
        size_t size;
    } cases[] = {
        {"ends on the device's last byte", Entry("", 3), 0x800000},
        {"ends inside the table sector", Entry("", -1, AddrModeUser, 0x1FC0000), 0x20001},
        {"starts in the table sector", Entry("", -1, AddrModeUser, kHeader32M), 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashBlockEntry entry = c.entry;
        const std::string file = DataFile("big.dat", c.size, 4);
        std::strncpy(entry.szFileName, file.c_str(), sizeof entry.szFileName - 1);
        bench.pairs.clear();
        EXPECT_EQ(ErrorOf([&] { engine->Program(&entry, 0); }), 0xF0009u);
        // No bus writes at all: not even the overlap erase may start.
        EXPECT_TRUE(bench.pairs.empty());
        ASSERT_EQ(Addresses(), std::vector<uint32_t>{0x1800000});
        EXPECT_EQ(Flash(0x1800000, 0x100), Pattern(0x100, 7));
    }
    Reopen();
    EXPECT_EQ(Addresses(), std::vector<uint32_t>{0x1800000});
}

// Deleting takes a block out of the table before its sectors are erased, so a
// cut between the two leaves data in space no block lists: programming there
// erases it first instead of writing over it.
TEST_F(Engine, LeftoverDataInUnlistedSpaceIsErasedBeforeProgramming) {
    // Every burst's last byte still matches; the bytes before it do not.
    std::vector<uint8_t> leftover(64, 0x00);
    // Programming on NOR can only clear bits, so 0xAA over 0x00 reads back wrong unless the sector
    // is erased first.
    leftover[31] = leftover[63] = 0xFF;
    RawProgram(0x40000, leftover);
    const std::vector<uint8_t> bytes(64, 0xAA);
    const std::string file = dir.File("new.dat", bytes);

    EXPECT_EQ(ErrorOf([&] { Program(Entry(file, -1, AddrModeUser, 0x40000)); }), 0u);
    EXPECT_EQ(Flash(0x40000, bytes.size()), bytes);
    Reopen();
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0x40000}));
}

TEST_F(Engine, DamagedEntryIsSkippedAndCompactedAway) {
    Program(Entry(DataFile("a.dat", 0x100, 1), 0));
    Program(Entry(DataFile("b.dat", 0x100, 2), 1));
    Program(Entry(DataFile("c.dat", 0x100, 3), 2));
    // Each entry is 1340 bytes and entry 1's magic sits 8 bytes into it; programming 0x00 there
    // clears those bits.
    RawProgram(kHeader32M + 28 + 1340 + 8, {0x00});  // entry 1 loses its magic
    Reopen();
    // The entry without magic is skipped on reading, so positions 0 and 2 remain.
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 0x1000000}));
    // Rewriting the header compacts the table, so the stored count drops to the two valid entries.
    engine->UpdateHeader(0);
    Reopen();
    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_EQ(h.nEntryCount, 2u);
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 0x1000000}));
}

TEST_F(Engine, DamagedEntryCountReadsOnlyTheTableSector) {
    const std::vector<uint8_t> header = {1, 0, 0, 0, 0x64, 0x73, 0x82, 0x91, 0, 0, 2, 0, 0, 1, 0, 0,
                                         0, 0, 0, 0, 0x1C, 0, 0xFE, 0x01, 0xFF, 0xFF, 0xFF, 0x7F};
    // A hand-made header whose entry count, as read back below, is 0x7FFFFFFF.
    RawProgram(kHeader32M, header);
    Reopen();
    // Counting starts after one reopen, so only the second open, the header read and the block
    // walk below are measured; fewer than 200 reads shows the engine stays inside the table sector
    // instead of trusting the count.
    bench.nor->ResetCounters();
    Reopen();
    FlashTableHeader h{};
    engine->GetHeader(&h);
    EXPECT_EQ(h.nEntryCount, 0x7FFFFFFFu);
    EXPECT_LT(bench.nor->Counters().readTransfers, 200u);
    EXPECT_TRUE(Blocks().empty());
}

TEST_F(Engine, BadRequestsRaiseTheirCodes) {
    const std::string file = DataFile("a.dat", 0x10);
    FlashBlockEntry entry{};
    int value = 0;
    const struct {
        const char* name;
        std::function<void()> operation;
        uint32_t code;
    } cases[] = {
        {"null entry", [&] { engine->Program(nullptr, 0); }, 0xF0006},
        {"negative position, basic", [&] { Program(Entry(file, -1, AddrModeBasic)); }, 0xF0008},
        {"negative position, optimized", [&] { Program(Entry(file, -2, AddrModeOptimized)); }, 0xF0008},
        {"missing file", [&] { Program(Entry(file + ".gone", 1)); }, 0xF0007},
        {"entry beyond the list", [&] { engine->GetBlock(0, &entry); }, 0xF0001},
        {"unknown position", [&] { engine->FindBlock(9, &value); }, 0xF000A},
        {"position of a missing entry", [&] { engine->GetBlockPosition(3, &value); }, 0xF000A},
    };
    // Each case must fail with its own code before any data or table write.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.operation), c.code) << c.name;
    // Refused before the flash was touched: only the size query's commands went out.
    for (const auto& p : bench.pairs) EXPECT_TRUE(p.nAddress == 0xAAA || p.nAddress == 0) << std::hex << p.nAddress;
}

TEST_F(Engine, TextFieldsFilledToTheBrimStayBounded) {
    FlashBlockEntry entry = Entry(DataFile("a.dat", 0x10), 0);
    // No terminator is left in the comment; reading it back gives 1023 characters, so the last
    // byte is dropped.
    std::memset(entry.szComment, 'c', sizeof entry.szComment);
    Program(entry);
    Reopen();
    EXPECT_EQ(std::string(Blocks().at(0).szComment), std::string(1023, 'c'));

    FlashBlockEntry unnamed = Entry("", 1);
    std::memset(unnamed.szFileName, 'f', sizeof unnamed.szFileName);
    // A file name with no terminator is refused with the missing-file code.
    EXPECT_EQ(ErrorOf([&] { engine->Program(&unnamed, 0); }), 0xF0007u);
}

TEST_F(Engine, SectorCountBeforeAnyOperationIsTheDefault) {
    FlashFpgaClose(engine);
    engine = nullptr;
    // Exponent 24 gives a 16 MiB device. The engine reports the default 256 sectors until it has
    // read the device, then the real count of 128.
    OpenDevice(24);
    // OpenEngine already set the callback, which reads the table: use a new one.
    IFFlashFpga* fresh = FlashFpgaOpen(&BenchWrite, &BenchRead, &BenchTimeout);
    int count = 0;
    fresh->GetSectorCount(&count);
    EXPECT_EQ(count, 256);
    FlashTableHeader h{};
    fresh->GetHeader(&h);
    fresh->GetSectorCount(&count);
    EXPECT_EQ(count, 128);
    // fresh never replaces engine, so TearDown would not close it; it is closed here.
    FlashFpgaClose(fresh);
}

// Closing either of two engines on the same callbacks must leave the other able to program, erase
// and report progress.
TEST_F(Engine, ClosingOneEngineLeavesTheOtherWorking) {
    IFFlashFpga* second = OpenEngine();
    FlashFpgaClose(engine);
    engine = second;
    bench.percents.clear();
    Program(Entry(DataFile("a.dat", 0x100), 0));
    EXPECT_EQ(Addresses(), std::vector<uint32_t>{0});
    EXPECT_FALSE(bench.percents.empty());
    // And the other way round: a third engine outlives the second.
    IFFlashFpga* third = OpenEngine();
    FlashFpgaClose(engine);
    engine = third;
    // Position 0 is the only block, so the table is left empty.
    engine->EraseBitstream(0);
    EXPECT_TRUE(Blocks().empty());
}

}  // namespace
