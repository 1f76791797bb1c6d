// A table read that never returns is abandoned by the watchdog after 3 s; this
// is the one test that has to wait that long in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"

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

}  // namespace
