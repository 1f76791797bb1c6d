// Every transfer the engine makes is watched: one that never returns is
// abandoned through the cancel function after 3 s and the operation fails.
// These are the tests that have to wait that long in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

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

// Runs an operation on a thread of its own and waits for it well beyond the
// watchdog's time, so that a watchdog that never abandons a hung transfer shows
// as a failure that says so rather than as a test that never ends.
::testing::AssertionResult EndsWithin(std::chrono::seconds deadline, const std::function<void()>& operation) {
    std::packaged_task<void()> task(operation);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(deadline) == std::future_status::ready) {
        runner.join();
        done.get();
        return ::testing::AssertionSuccess();
    }
    // Release the hung transfer ourselves so that the runner can be joined.
    for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        if (g_nor) g_nor->AbortTransfer();
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fprintf(stderr, "the operation did not end even with its transfer released\n");
        std::abort();
    }
    runner.join();
    return ::testing::AssertionFailure() << "the operation was still waiting on its hung transfer after "
                                         << deadline.count() << " s: the watchdog never abandoned it";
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
        uint32_t error = 0;
        EXPECT_TRUE(EndsWithin(std::chrono::seconds(30), [&] {
            try {
                c.operation(engine);
            } catch (const RUXExc& e) {
                error = e.nError;
            }
        }));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(g_timeouts.load(), 1);
        FlashFpgaClose(engine);
        g_nor = nullptr;
    }
}

// The engine's own waits pass a millisecond at a time on a clock of their own,
// so that it polls the chip back to back for the whole of the chip's real time.
std::atomic<uint64_t> g_engineMs{0};
uint64_t EngineMs() { return g_engineMs.load(); }
void EngineSleepMs(unsigned ms) { g_engineMs += ms > 0 ? 1 : 0; }

// A slow link: every transfer takes a while, so that one is under way at almost
// every moment the watchdog looks.
constexpr auto kLinkTime = std::chrono::milliseconds(20);
int SlowWrite(AddressValue* pairs, int byteCount) {
    std::this_thread::sleep_for(kLinkTime);
    return Write(pairs, byteCount);
}
int SlowRead(unsigned address, unsigned char* buffer, int count) {
    std::this_thread::sleep_for(kLinkTime);
    return Read(address, buffer, count);
}

// The watchdog times each transfer, not the operation: a chip erase of 4 s,
// polled back to back over a slow link, is never cancelled.
TEST(Watchdog, LongOperationOfShortTransfersIsLeftAlone) {
    rux::sim::NorTiming timing;
    timing.chipEraseNs = 4'000'000'000;
    auto nor = rux::sim::NorFlash::CreateInMemory(25, timing);
    g_nor = nor.get();
    g_timeouts = 0;
    const FlashFpgaClock clock{&EngineMs, &EngineSleepMs};
    FlashFpgaSetClock(&clock);
    IFFlashFpga* engine = FlashFpgaOpen(&SlowWrite, &SlowRead, &Timeout);
    ASSERT_NE(engine, nullptr);
    FlashTableHeader header{};
    engine->GetHeader(&header);

    const auto start = std::chrono::steady_clock::now();
    uint32_t error = 0;
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(60), [&] {
        try {
            engine->Erase();
        } catch (const RUXExc& e) {
            error = e.nError;
        }
    }));
    // The device's own time makes it last longer than the watchdog's.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(error, 0u) << engine->GetStatusText();
    EXPECT_EQ(g_timeouts.load(), 0);
    EXPECT_EQ(nor->Peek(0), 0xFF);
    FlashFpgaClose(engine);
    FlashFpgaSetClock(nullptr);
    g_nor = nullptr;
}

}  // namespace
