// A table write cut short at each step, and tables that cannot be right: the flash
// keeps its old or its new table, or the journal kept on the host puts back one
// whose blocks all check out; a damaged entry never takes a neighbour with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TableJournal.h"
#include "TempDir.h"

namespace {

using rux::sim::ManualClock;
using rux::sim::NorFlash;

constexpr int kExponent = 21;  // 2 MiB, 16 sectors
constexpr uint32_t kSector = 0x20000;
constexpr uint32_t kHeader = 15 * kSector;
constexpr uint32_t kStep = 0x40000;

// The transfer a case cuts: recognised by what the engine sends.
enum class Step { BlockErase, DataBurst, TableErase, HeaderWrite, EntryWrite, ReadBack };
// One transfer fails, the carrier loses power there and fails every one after, or
// the chip gives up that operation (and every later one) over its time limit.
enum class Cut { OneTransfer, PowerOff, TimeLimit };

struct FaultBench {
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<NorFlash> nor;
    bool armed = false;
    Step step = Step::TableErase;
    Cut cut = Cut::OneTransfer;
    bool tableErased = false;  // the table sector erase went out
    bool fired = false;
    bool dead = false;
};
FaultBench* g_bench = nullptr;

// The engine sends a whole command sequence, and often what follows it, in one
// transfer: a sector erase is found by its (0x80 ... 0x30) cycles, a buffer program
// by the unlock cycles in front of its (A, 0x25). The address of the command, or ~0.
uint32_t SectorEraseAt(const AddressValue* pairs, size_t n) {
    for (size_t k = 3; k < n; ++k)
        if (pairs[k].nValue == 0x30 && pairs[k - 3].nValue == 0x80) return pairs[k].nAddress;
    return ~0u;
}
uint32_t BufferStartAt(const AddressValue* pairs, size_t n) {
    for (size_t k = 2; k < n; ++k)
        if (pairs[k].nValue == 0x25 && pairs[k - 1].nValue == 0x55 && pairs[k - 2].nValue == 0xAA)
            return pairs[k].nAddress;
    return ~0u;
}

bool Matches(const AddressValue* pairs, size_t n) {
    const FaultBench& b = *g_bench;
    const uint32_t erase = SectorEraseAt(pairs, n);
    const uint32_t burst = BufferStartAt(pairs, n);
    switch (b.step) {
    case Step::BlockErase: return erase < kHeader;
    case Step::TableErase: return erase == kHeader;
    case Step::DataBurst: return burst < kHeader;
    case Step::HeaderWrite: return burst >= kHeader && burst < kHeader + 28;
    // Cut inside the second entry, past the first one.
    case Step::EntryWrite: return burst != ~0u && burst >= kHeader + 28 + 1340 + 64;
    case Step::ReadBack: return false;
    }
    return false;
}

int Write(AddressValue* pairs, int byteCount) {
    FaultBench& b = *g_bench;
    const size_t n = static_cast<size_t>(byteCount) / 8;
    if (b.dead) return 1;
    if (SectorEraseAt(pairs, n) == kHeader) b.tableErased = true;
    if (b.armed && !b.fired && Matches(pairs, n)) {
        b.fired = true;
        if (b.cut == Cut::TimeLimit) {
            rux::sim::NorFaults faults = b.nor->Faults();
            faults.exceedTimeLimit = true;
            b.nor->SetFaults(faults);
            return b.nor->WriteTransfer(pairs, n);
        }
        if (b.cut == Cut::PowerOff) b.dead = true;
        return 1;
    }
    return b.nor->WriteTransfer(pairs, n);
}
int Read(unsigned address, unsigned char* buffer, int count) {
    FaultBench& b = *g_bench;
    if (b.dead) return 1;
    // The status and verify reads of the table's own writes.
    if (b.armed && !b.fired && b.step == Step::ReadBack && b.tableErased && address >= kHeader &&
        b.cut != Cut::TimeLimit) {
        b.fired = true;
        if (b.cut == Cut::PowerOff) b.dead = true;
        return 1;
    }
    return b.nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
int Timeout() {
    g_bench->nor->AbortTransfer();
    return 0;
}
uint64_t NowMs() { return g_bench->clock->NowNs() / 1'000'000; }
void SleepMs(unsigned ms) { g_bench->clock->Advance(uint64_t{ms} * 1'000'000); }
int AnswerYes(int, int, int, void*) { return 1; }

FlashBlockEntry Entry(const std::string& file, int position) {
    FlashBlockEntry e{};
    e.nType = 1;
    e.nPosition = position;
    e.nAddrMode = AddrModeBasic;
    e.nVerMajor = 1;
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    return e;
}

uint32_t ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RUXExc& e) {
        return e.nError;
    }
    return 0;
}

class TableFaults : public ::testing::Test {
protected:
    void SetUp() override {
        rux::sim::NorTiming fast;
        fast.bufferProgramNs = 2'000;
        fast.sectorEraseNs = 100'000;
        fast.chipEraseNs = 1'000'000;
        bench.clock = std::make_shared<ManualClock>(1'000);
        bench.nor = NorFlash::CreateInMemory(kExponent, fast, bench.clock);
        g_bench = &bench;
        static const FlashFpgaClock clock{&NowMs, &SleepMs};
        FlashFpgaSetClock(&clock);
        journal = std::make_unique<rux::TableJournal>((dir.Path() / "module.tables").string());
        engine = Open();
    }
    void TearDown() override {
        if (engine != nullptr) FlashFpgaClose(engine);
        FlashFpgaSetClock(nullptr);
        g_bench = nullptr;
    }
    IFFlashFpga* Open() {
        IFFlashFpga* e = FlashFpgaOpen(&Write, &Read, &Timeout);
        e->SetProgressCallback(&AnswerYes, nullptr);
        e->SetPositionStep(kStep);
        FlashFpgaSetTableJournal(e, &rux::TableJournal::Hook, journal.get());
        return e;
    }
    // What a program finds after the carrier comes back: a fresh engine.
    void Reopen() {
        bench.armed = false;
        bench.dead = false;
        // Time passes before the carrier is used again: a cut erase runs to its end,
        // and the chip comes back healthy.
        while (bench.nor->IsBusy()) bench.clock->Advance(1'000'000);
        bench.nor->SetFaults({});
        const AddressValue reset[] = {{0x000, 0xF0}};
        bench.nor->WriteTransfer(reset, 1);
        FlashFpgaClose(engine);
        engine = Open();
    }
    std::vector<int> Positions() {
        std::vector<int> out;
        for (int i = 0;; ++i) {
            FlashBlockEntry e{};
            if (ErrorOf([&] { engine->GetBlock(i, &e); }) != 0) break;
            out.push_back(e.nPosition);
        }
        return out;
    }
    std::string File(const std::string& name, int seed) { return dir.File(name, Pattern(0x300, uint8_t(seed))); }
    void Program(const std::string& file, int position) {
        FlashBlockEntry e = Entry(file, position);
        engine->Program(&e, 0x21);
    }
    // Gives the first of the two entries in the table other sizes: the table
    // sector is made anew by hand, through the chip's own commands.
    void RewriteFirstEntry(uint32_t byteCount, uint32_t lastOffset) {
        auto image = Image();
        std::vector<uint8_t> table(image.begin() + kHeader, image.begin() + kHeader + 28 + 2 * 1340);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) table[at + i] = uint8_t(v >> (8 * i));
        };
        put(28 + 20, lastOffset);
        put(28 + 24, byteCount);
        const AddressValue erase[] = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {kHeader, 0x30}};
        ASSERT_EQ(bench.nor->WriteTransfer(erase, 6), 0);
        while (bench.nor->IsBusy()) bench.clock->Advance(1'000'000);
        for (size_t done = 0; done < table.size(); done += 32) {
            const size_t n = std::min<size_t>(32, table.size() - done);
            const uint32_t at = kHeader + uint32_t(done);
            std::vector<AddressValue> seq = {{0xAAA, 0xAA}, {0x555, 0x55}, {at, 0x25}, {at, uint32_t(n - 1)}};
            for (size_t i = 0; i < n; ++i) seq.push_back({at + uint32_t(i), table[done + i]});
            seq.push_back({at + uint32_t(n - 1), 0x29});
            ASSERT_EQ(bench.nor->WriteTransfer(seq.data(), seq.size()), 0);
            while (bench.nor->IsBusy()) bench.clock->Advance(1'000'000);
        }
    }
    std::vector<uint8_t> Image() {
        std::vector<uint8_t> out(bench.nor->Size());
        bench.nor->PeekRange(0, out.data(), out.size());
        return out;
    }

    TempDir dir;
    FaultBench bench;
    std::unique_ptr<rux::TableJournal> journal;
    IFFlashFpga* engine = nullptr;
};

struct FaultCase {
    const char* name;
    bool eraseBlock;  // else program a new block at position 3
    Step step;
    Cut cut;
};

class TableWriteCut : public TableFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TableWriteCut, FlashKeepsOldOrNewTableOrTheJournalRestoresOneThatChecksOut) {
    const FaultCase& c = GetParam();
    const std::string a = File("a.dat", 1), b = File("b.dat", 2), cc = File("c.dat", 3), d = File("d.dat", 4);
    Program(a, 0);
    Program(b, 1);
    Program(cc, 2);
    const std::vector<int> before = {0, 1, 2};
    const std::vector<int> after = c.eraseBlock ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2, 3};

    bench.armed = true;
    bench.cut = c.cut;
    bench.step = c.step;
    const auto started = std::chrono::steady_clock::now();
    const uint32_t error = ErrorOf([&] {
        if (c.eraseBlock)
            engine->EraseBitstream(1);
        else
            Program(d, 3);
    });
    ASSERT_TRUE(bench.fired) << "the case never reached its step";
    EXPECT_NE(error, 0u) << "a cut operation must not end as done";
    // Device time runs on the bench's clock: the call itself ends within the
    // watchdog's time, whatever the device was told.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000 + 500));

    Reopen();
    std::vector<int> found = Positions();
    if (FlashFpgaGetTableState(engine) != kFlashTableSound) {
        const rux::SavedTables saved = journal->Load();
        bool restored = false;
        for (const auto* table : {&saved.next, &saved.good}) {
            if (FlashFpgaCheckTable(engine, table->data(), unsigned(table->size())) < 0) continue;
            ASSERT_EQ(FlashFpgaRestoreTable(engine, table->data(), unsigned(table->size())), 0);
            restored = true;
            break;
        }
        ASSERT_TRUE(restored) << "no saved table checks out";
        Reopen();
        ASSERT_EQ(FlashFpgaGetTableState(engine), kFlashTableSound);
        found = Positions();
    }
    EXPECT_TRUE(found == before || found == after) << "positions: " << ::testing::PrintToString(found);
    // Every listed block's data is there as its entry says; only the block being
    // erased may be listed without its data, when the old table stayed.
    const auto image = Image();
    for (size_t i = 0; i < found.size(); ++i) {
        std::vector<uint8_t> one(image.begin() + kHeader, image.begin() + kHeader + 28);
        one[24] = 1;
        one[25] = one[26] = one[27] = 0;
        const auto entry = image.begin() + kHeader + 28 + 1340 * static_cast<std::ptrdiff_t>(i);
        one.insert(one.end(), entry, entry + 1340);
        if (c.eraseBlock && found[i] == 1) continue;
        EXPECT_EQ(FlashFpgaCheckTable(engine, one.data(), unsigned(one.size())), 1) << "block at position " << found[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, TableWriteCut,
    ::testing::Values(FaultCase{"EraseBlockErase", true, Step::BlockErase, Cut::OneTransfer},
                      FaultCase{"EraseTableErase", true, Step::TableErase, Cut::OneTransfer},
                      FaultCase{"EraseHeaderWrite", true, Step::HeaderWrite, Cut::OneTransfer},
                      FaultCase{"EraseEntryWrite", true, Step::EntryWrite, Cut::PowerOff},
                      FaultCase{"EraseReadBack", true, Step::ReadBack, Cut::PowerOff},
                      FaultCase{"ProgramDataBurst", false, Step::DataBurst, Cut::OneTransfer},
                      FaultCase{"ProgramTableErase", false, Step::TableErase, Cut::PowerOff},
                      FaultCase{"ProgramHeaderWrite", false, Step::HeaderWrite, Cut::PowerOff},
                      FaultCase{"ProgramHeaderWriteOnce", false, Step::HeaderWrite, Cut::OneTransfer},
                      FaultCase{"ProgramEntryWrite", false, Step::EntryWrite, Cut::OneTransfer},
                      FaultCase{"ProgramReadBack", false, Step::ReadBack, Cut::OneTransfer},
                      FaultCase{"EraseBlockEraseTimeLimit", true, Step::BlockErase, Cut::TimeLimit},
                      FaultCase{"EraseTableEraseTimeLimit", true, Step::TableErase, Cut::TimeLimit},
                      FaultCase{"ProgramDataBurstTimeLimit", false, Step::DataBurst, Cut::TimeLimit},
                      FaultCase{"ProgramHeaderWriteTimeLimit", false, Step::HeaderWrite, Cut::TimeLimit},
                      FaultCase{"ProgramEntryWriteTimeLimit", false, Step::EntryWrite, Cut::TimeLimit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableFaults, SavedTableWhoseBlockWasOverwrittenDoesNotCheckOut) {
    const std::string a = File("a.dat", 1), b = File("b.dat", 2);
    Program(a, 0);
    Program(b, 1);
    const rux::SavedTables saved = journal->Load();
    ASSERT_FALSE(saved.next.empty());
    EXPECT_EQ(FlashFpgaCheckTable(engine, saved.next.data(), unsigned(saved.next.size())), 2);
    engine->EraseBitstream(0);
    // Block 0's data is gone: the table that still lists it must not come back.
    const auto image = Image();
    EXPECT_EQ(FlashFpgaCheckTable(engine, saved.next.data(), unsigned(saved.next.size())), -1);
    EXPECT_EQ(FlashFpgaRestoreTable(engine, saved.next.data(), unsigned(saved.next.size())), 1);
    EXPECT_EQ(Image(), image) << "a table that does not check out is never written";
}

// Entries whose byte count and last offset disagree, next to a sound block in the
// following sector.
struct DamagedCase {
    const char* name;
    uint32_t byteCount;
    uint32_t lastOffset;
};

class DamagedEntry : public TableFaults, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedEntry, ErasingItNeverTouchesTheNeighboursSector) {
    const DamagedCase& c = GetParam();
    engine->SetPositionStep(kSector);
    const std::string a = File("a.dat", 1), b = File("b.dat", 2);
    Program(a, 0);  // sector 0
    Program(b, 1);  // sector 1
    // Rewrite entry 0 with the damaged sizes.
    RewriteFirstEntry(c.byteCount, c.lastOffset);
    Reopen();
    EXPECT_EQ(FlashFpgaGetTableState(engine), kFlashTableDamaged);
    ASSERT_EQ(Positions(), (std::vector<int>{0, 1}));

    const auto neighbour = Image();
    engine->EraseBitstream(0);
    const auto after = Image();
    EXPECT_TRUE(std::equal(after.begin() + kSector, after.begin() + 2 * kSector, neighbour.begin() + kSector))
        << "the neighbour's sector was touched";
    EXPECT_EQ(after[0], 0xFF) << "the damaged block's own first sector is erased";
    Reopen();
    EXPECT_EQ(FlashFpgaGetTableState(engine), kFlashTableSound);
    EXPECT_EQ(Positions(), (std::vector<int>{1}));
    std::vector<uint8_t> table2(after.begin() + kHeader, after.begin() + kHeader + 28 + 1340);
    EXPECT_EQ(FlashFpgaCheckTable(engine, table2.data(), unsigned(table2.size())), 1);
}

INSTANTIATE_TEST_SUITE_P(BothWays, DamagedEntry,
                         ::testing::Values(DamagedCase{"ByteCountBeyondLastOffset", 0x50000, 0x1FFFF},
                                           DamagedCase{"LastOffsetBeyondByteCount", 0x300, 0x5FFFF},
                                           DamagedCase{"EmptyWithWideLastOffset", 0, 0x3FFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two sound entries whose blocks share a sector (the first one grown over the
// second's sector by another program): erasing the first keeps that sector.
TEST_F(TableFaults, ErasingABlockSparesASectorAnotherBlockUses) {
    engine->SetPositionStep(kSector);
    const std::string a = File("a.dat", 1), b = File("b.dat", 2);
    Program(a, 0);  // sector 0
    Program(b, 1);  // sector 1
    RewriteFirstEntry(kSector + 0x300, 2 * kSector - 1);
    Reopen();
    ASSERT_EQ(Positions(), (std::vector<int>{0, 1}));

    const auto before = Image();
    engine->EraseBitstream(0);
    const auto after = Image();
    EXPECT_TRUE(std::equal(after.begin() + kSector, after.begin() + 2 * kSector, before.begin() + kSector))
        << "the other block's sector was erased";
    EXPECT_EQ(after[0], 0xFF) << "the block's own sector is erased";
    Reopen();
    EXPECT_EQ(Positions(), (std::vector<int>{1}));
}

TEST_F(TableFaults, EraseBitstreamWithoutTableIsACorruptedFlash) {
    // A blank device: readable, no table; the entry cannot be fetched.
    EXPECT_EQ(ErrorOf([&] { engine->EraseBitstream(0); }), 0xF0001u);
    EXPECT_EQ(FlashFpgaGetTableState(engine), kFlashTableMissing);
}

}  // namespace
