// Engines of two carriers, each opened on its own word port with its own
// context, work at the same time: each reaches only its own flash, reports only
// to its own sink, and a carrier that hangs holds up no other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Crc.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TempDir.h"
#include "WordCarrier.h"

namespace {

using rux::sim::NorFlash;

// Builds a basic-mode data block at position 1 read from the given file. strncpy copies at most
// one byte less than the buffer, so the value-initialised last byte keeps the name terminated.
FlashBlockEntry DataEntry(const std::string& file) {
    FlashBlockEntry e{};
    e.nType = 1;
    e.nPosition = 1;
    e.nAddrMode = AddrModeBasic;
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    return e;
}

// Returns the code of any RUXExc the operation raises, or 0 when it returns normally.
uint32_t ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RUXExc& e) {
        return e.nError;
    }
    return 0;
}

TEST(ParallelEngines, TwoCarriersProgramAtOnceWithoutCrossTalk) {
    TempDir dir;
    Carrier carriers[2]{Carrier(0), Carrier(1)};
    // The two patterns are seeded differently, so data written to the wrong flash would not
    // compare equal.
    std::vector<uint8_t> data[2] = {Pattern(0x30000, 3), Pattern(0x30000, 90)};
    std::string files[2] = {dir.File("a.dat", data[0]), dir.File("b.dat", data[1])};
    for (Carrier& c : carriers) c.Open();

    std::atomic<int> ready{0};
    // Starting non-zero makes a thread whose call never completes count as a failure.
    uint32_t errors[2] = {1, 1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            FlashBlockEntry entry = DataEntry(files[i]);
            // Each thread waits here until both have built their entries, so the two Program calls
            // overlap in time.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            errors[i] = ErrorOf([&] { carriers[i].engine->Program(&entry, 402); });
        });
    }
    for (auto& t : threads) t.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], 0u);
        std::vector<uint8_t> stored(data[i].size());
        carriers[i].nor->PeekRange(0x800000, stored.data(), stored.size());
        EXPECT_EQ(stored, data[i]);
        FlashBlockEntry entry{};
        carriers[i].engine->GetBlock(0, &entry);
        EXPECT_EQ(entry.nCrc, CCrc().Compute(data[i].data(), static_cast<int>(data[i].size())));
        // Each carrier's sink must have been called only with that carrier's own context.
        EXPECT_EQ(carriers[i].sinkContexts, std::set<void*>{&carriers[i]});
        FlashFpgaClose(carriers[i].engine);
    }
}

TEST(ParallelEngines, HungTransferOnOneCarrierDoesNotStallTheOther) {
    TempDir dir;
    Carrier hung(0), healthy(1);
    const std::vector<uint8_t> data = Pattern(0x8000, 5);
    const std::string file = dir.File("d.dat", data);
    hung.Open();
    healthy.Open();
    FlashTableHeader header{};
    hung.engine->GetHeader(&header);  // the table is read before the fault is armed
    rux::sim::NorFaults faults;
    faults.hangNextWrite = true;
    hung.nor->SetFaults(faults);

    uint32_t hungError = 0;
    std::thread stuck([&] {
        FlashBlockEntry entry = DataEntry(file);
        hungError = ErrorOf([&] { hung.engine->Program(&entry, 402); });
    });
    FlashBlockEntry entry = DataEntry(file);
    // The healthy carrier's Program has to return while the stuck thread is still blocked inside
    // the other engine.
    EXPECT_EQ(ErrorOf([&] { healthy.engine->Program(&entry, 402); }), 0u);
    // Done while the other carrier's transfer still hangs.
    EXPECT_EQ(hung.cancels.load(), 0);
    stuck.join();
    EXPECT_NE(hungError, 0u);
    // Once the stuck call has returned with an error, its carrier has seen exactly one cancel and
    // the healthy carrier none.
    EXPECT_EQ(hung.cancels.load(), 1);
    EXPECT_EQ(healthy.cancels.load(), 0);
    FlashFpgaClose(hung.engine);
    FlashFpgaClose(healthy.engine);
}

}  // namespace
