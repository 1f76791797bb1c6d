// Carrier discovery, board records and the construction of flash objects.
#include <chrono>
#include <cstring>
#include <thread>

#include "BenchProbe.h"
#include "ManagerFixture.h"

namespace fftest {

TEST_F(ManagerTest, DiscoversBothCarriersAndKeepsOneFlashObjectPerCarrier) {
    Recorder recorder;
    IFFlash* first = Flash(0, recorder);
    ASSERT_NE(first, nullptr);
    int pci = -1, usb = -1;
    m_system->GetBoardCount(&pci, &usb);
    EXPECT_EQ(pci, 2);
    EXPECT_EQ(usb, 0);

    EXPECT_EQ(m_system->GetFlash(kBusPci, 0), first);
    IFFlash* second = m_system->GetFlash(kBusPci, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(m_system->GetFlash(2, 0), nullptr);
    EXPECT_EQ(m_system->GetFlash(kBusPci, 2), nullptr);

    // A second scan appends slots behind the first ones; the carriers found
    // first keep their objects.
    m_system->Refresh();
    {
        std::unique_lock<std::mutex> lock(m_scanMutex);
        ASSERT_TRUE(m_scanCv.wait_for(lock, std::chrono::seconds(30), [&] { return m_scanStates.size() >= 4; }));
        EXPECT_EQ(m_scanStates, (std::vector<int>{kScanRunning, kScanFinished, kScanRunning, kScanFinished}));
    }
    // The same pointers after the rescan show that slots found again keep their objects instead of
    // getting new ones.
    EXPECT_EQ(m_system->GetFlash(kBusPci, 0), first);
    EXPECT_EQ(m_system->GetFlash(kBusPci, 1), second);
    m_system->GetBoardCount(&pci, &usb);
    EXPECT_EQ(pci, 2);
}

TEST_F(ManagerTest, BoardInfoCopiesExactlyTheNameField) {
    Recorder recorder;
    ASSERT_NE(Flash(0, recorder), nullptr);
    // Each case gives the buffer size passed in, the size expected back, and the name expected in
    // the buffer. A size of 31 is too small: nothing is written and the size comes back as 32. Bus
    // 2 and USB index 0 name no carrier, so the buffer and size stay unchanged.
    struct Case {
        int bus, index, size;
        int sizeAfter;
        const char* name;  // null: buffer untouched
    } cases[] = {
        {kBusPci, 0, 31, 32, nullptr},
        {kBusPci, 0, 64, 64, "Korvella RUX402 on RUX8002"},
        {kBusPci, 1, 32, 32, "Korvella RUX412 on RUX8002"},
        {2, 0, 64, 64, nullptr},
        {kBusUsb, 0, 64, 64, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << c.bus << " index " << c.index << " size " << c.size);
        char buffer[64];
        // Filling the buffer with 0x5A shows which bytes the call wrote; a 64-byte buffer that
        // keeps 0x5A at index 32 proves that at most 32 bytes were filled.
        std::memset(buffer, 0x5A, sizeof buffer);
        int size = c.size;
        m_system->GetBoardInfo(c.bus, c.index, buffer, &size);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.name) {
            EXPECT_STREQ(buffer, c.name);
            EXPECT_EQ(buffer[32], 0x5A) << "more than 32 bytes filled";
        } else {
            EXPECT_EQ(buffer[0], 0x5A);
        }
    }
}

TEST_F(ManagerTest, MissingBitstreamPathLeavesTheSlotEmptyUntilItExists) {
    SetBitstreamPath(false);
    Recorder recorder;
    // Without the path entry, building the flash object throws error 43. The later GetFlash on the
    // same slot then succeeds, so the failure left the slot empty rather than holding a broken
    // object.
    try {
        Flash(0, recorder);
        FAIL() << "no exception";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 43u);
        EXPECT_STREQ(e.szFile, "Flash");
        EXPECT_STREQ(e.GetErrorText(), "Bitstreams path entry not found");
    }
    SetBitstreamPath(true);
    IFFlash* flash = m_system->GetFlash(kBusPci, 0);
    ASSERT_NE(flash, nullptr);
    char path[512];
    unsigned size = sizeof path;
    flash->GetBitstreamPath(path, &size);
    EXPECT_EQ(fs::path(path), m_dir / "bitstreams");
}

TEST_F(ManagerTest, BitstreamPathNeedsRoomForItsTerminator) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    const std::string expected = (m_dir / "bitstreams").string();
    std::vector<char> buffer(expected.size() + 1, 'x');
    // A size equal to the string length leaves no room for the terminator. The call throws error
    // 21, writes the needed length plus one back into size, and leaves the buffer alone. The
    // second call reuses that updated size and succeeds.
    unsigned size = static_cast<unsigned>(expected.size());
    try {
        flash->GetBitstreamPath(buffer.data(), &size);
        FAIL() << "no exception";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 21u);
    }
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(buffer[0], 'x');
    flash->GetBitstreamPath(buffer.data(), &size);
    EXPECT_EQ(std::string(buffer.data()), expected);
}

// A carrier whose port hangs holds up neither the flash object nor closing the
// manager: the table is read on the worker, and closing releases the transfer.
TEST_F(ManagerTest, HungCarrierHoldsUpNeitherGetFlashNorClose) {
    // With hang_write the bench's port blocks on writes, so ReadFlashInfo only hands the work to
    // the worker and returns pending.
    WriteBench("hang_write = yes\n");
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(flash->ReadFlashInfo(), kFlashResultPending);
    const BenchProbe probe = BenchProbe::Load();
    ASSERT_TRUE(probe);
    // Closing is timed only after the probe sees the worker inside a transfer; otherwise a fast
    // Close could pass without a hung transfer to release.
    ASSERT_TRUE(PollUntil([&] { return probe.transferUnderWay(0) == 1; })) << "the worker never reached the carrier";
    const auto start = std::chrono::steady_clock::now();
    Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace fftest
