// A table read that never returns is abandoned by the watchdog after 3 s, and
// nothing else is; these are the tests that have to wait that long in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "TransferEvents.h"

namespace {

rux::sim::NorFlash* g_nor = nullptr;
std::atomic<int> g_timeouts{0};
bool g_hangHeader = false;

int Write(AddressValue* pairs, int byteCount) {
    return g_nor->WriteTransfer(pairs, static_cast<size_t>(byteCount) / 8);
}
int Read(unsigned address, unsigned char* buffer, int count) {
    if (g_hangHeader && address == 0x1FE0000) {
        g_hangHeader = false;
        rux::sim::NorFaults faults;
        faults.hangNextRead = true;
        g_nor->SetFaults(faults);
    }
    return g_nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
int Timeout() {
    ++g_timeouts;
    g_nor->AbortTransfer();
    return 0;
}

TEST(Watchdog, HungTableReadIsAbandonedAndTheOperationFails) {
    auto nor = rux::sim::NorFlash::CreateInMemory(25);
    g_nor = nor.get();
    g_hangHeader = true;
    IFFlashFpga* engine = FlashFpgaOpen(&Write, &Read, &Timeout);
    ASSERT_NE(engine, nullptr);

    FlashTableHeader header{};
    uint32_t error = 0;
    try {
        engine->GetHeader(&header);
    } catch (const RUXExc& e) {
        error = e.nError;
    }
    EXPECT_EQ(error, 0xF0002u);
    EXPECT_EQ(g_timeouts.load(), 1);
    FlashFpgaClose(engine);
    g_nor = nullptr;
}

// A start signal can outlive its read when the watchdog wakes late; the timeout
// callback aborts whatever the carrier is doing, so it must not follow a read
// that is long over.
TEST(Watchdog, StartSignalOfAFinishedReadAbandonsNothing) {
    auto nor = rux::sim::NorFlash::CreateInMemory(25);
    g_nor = nor.get();
    g_timeouts = 0;
    IFFlashFpga* engine = FlashFpgaOpen(&Write, &Read, &Timeout);
    ASSERT_NE(engine, nullptr);
    FlashTableHeader header{};
    engine->GetHeader(&header);
    // Let the watchdog take the signals of those reads first, so that the stray
    // one below is not merged into them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    rux::flash::CurrentTransferEvents().started->Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(g_timeouts.load(), 0);
    FlashFpgaClose(engine);
    g_nor = nullptr;
}

}  // namespace
