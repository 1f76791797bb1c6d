// Every transfer the engine makes is watched: one that never returns is
// abandoned through the cancel function after 3 s and the operation fails.
// These are the tests that have to wait that long in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"

namespace {

constexpr uint32_t kHeader32M = 0x1FE0000;

rux::sim::NorFlash* g_nor = nullptr;
std::atomic<int> g_timeouts{0};
// Arms the fault when the engine first touches this address (0: never).
uint32_t g_hangReadAt = 0;
uint32_t g_hangWriteAt = 0;

int Write(AddressValue* pairs, int byteCount) {
    const int count = byteCount / 8;
    for (int i = 0; g_hangWriteAt != 0 && i < count; ++i) {
        if (pairs[i].nAddress == g_hangWriteAt) {
            g_hangWriteAt = 0;
            rux::sim::NorFaults faults;
            faults.hangNextWrite = true;
            g_nor->SetFaults(faults);
        }
    }
    return g_nor->WriteTransfer(pairs, static_cast<size_t>(count));
}
int Read(unsigned address, unsigned char* buffer, int count) {
    if (g_hangReadAt != 0 && address == g_hangReadAt) {
        g_hangReadAt = 0;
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

struct HangCase {
    const char* name;
    uint32_t readAt;
    uint32_t writeAt;
    std::function<void(IFFlashFpga*)> operation;
    uint32_t error;
};

TEST(Watchdog, HungTransferIsAbandonedAndTheOperationFails) {
    const HangCase cases[] = {
        {"table read", kHeader32M, 0,
         [](IFFlashFpga* e) {
             FlashTableHeader header{};
             e->GetHeader(&header);
         },
         0xF0002},
        {"write of a table sector erase", 0, kHeader32M,
         [](IFFlashFpga* e) { e->UpdateHeader(7); }, 0xF0005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto nor = rux::sim::NorFlash::CreateInMemory(25);
        g_nor = nor.get();
        g_timeouts = 0;
        g_hangReadAt = c.readAt;
        IFFlashFpga* engine = FlashFpgaOpen(&Write, &Read, &Timeout);
        ASSERT_NE(engine, nullptr);
        if (c.writeAt != 0) {
            FlashTableHeader header{};
            engine->GetHeader(&header);  // reads the table before the fault is armed
            g_hangWriteAt = c.writeAt;
        }
        const auto start = std::chrono::steady_clock::now();
        uint32_t error = 0;
        try {
            c.operation(engine);
        } catch (const RUXExc& e) {
            error = e.nError;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(g_timeouts.load(), 1);
        EXPECT_LT(took, std::chrono::seconds(5));
        FlashFpgaClose(engine);
        g_nor = nullptr;
    }
}

}  // namespace
