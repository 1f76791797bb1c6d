// The power goes at every 5 % of a commit that replaces the block at position 0
// and deletes another: after a restart that accepts the saved table where one is
// offered, no block the commit left alone is lost, and no listed block has data
// that fails its checksum.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>

#include "Crc.h"
#include "ManagerFixture.h"

namespace fftest {
namespace {

// Waits for a chip that lost its power end at once: the engine's clock moves on
// by what it sleeps.
std::atomic<uint64_t> g_slept{0};
uint64_t VirtualMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) +
           g_slept.load();
}
void VirtualSleep(unsigned ms) { g_slept += ms; }

class CutCommit : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        static const FlashFpgaClock clock{&VirtualMs, &VirtualSleep};
        FlashFpgaSetClock(&clock);
        for (int i = 0; i < 4; ++i) m_files[i] = DataFile("old" + std::to_string(i) + ".dat", 0x21000, uint8_t(i + 1));
        m_newZero = DataFile("new0.dat", 0x31000, 77);
    }
    void TearDown() override {
        ManagerTest::TearDown();
        SetUpTestSuite();  // the fixture's own clock back
    }
    void Start() {
        WriteImage(0, 402, {{1, 0, 0, 0, m_files[0]},
                            {1, 1, 0x800000, 0, m_files[1]},
                            {1, 2, 0x1000000, 0, m_files[2]},
                            {1, 3, 0x1800000, 0, m_files[3]}});
        fs::remove_all(m_dir / "state");
    }
    // Replaces position 0, deletes position 1; the commit's result.
    int Commit(const std::string& benchLine) {
        WriteBench(benchLine);
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        if (flash == nullptr) return -1;
        // Cut before the blocks could all be read, there is nothing to commit.
        if (recorder.Run([&] { return flash->ReadFlashInfo(); }) != kFlashResultDone ||
            recorder.Run([&] { return flash->SelectModule("RUX402", nullptr); }) != kFlashResultDone ||
            Blocks(flash).size() != 4) {
            Close();
            return -2;
        }
        flash->DeleteBlock(0);  // position 0
        flash->DeleteBlock(0);  // position 1, now the first live block
        flash->AddBlock(0, 2, 0, m_newZero.c_str(), "new default", 1, AddrModeBasic, 0);
        const int result = recorder.Run([&] { return flash->Commit(); });
        Close();
        return result;
    }
    // The fewest write transfers for which `reached` holds after a commit cut
    // there (it holds for every number above as well).
    int Fewest(const std::function<bool(int result)>& reached) {
        int low = 0, high = 1;
        for (;; high *= 2) {
            Start();
            if (reached(Commit("power_off_after = " + std::to_string(high) + "\n"))) break;
            low = high;
        }
        while (high - low > 1) {
            const int mid = (low + high) / 2;
            Start();
            (reached(Commit("power_off_after = " + std::to_string(mid) + "\n")) ? high : low) = mid;
        }
        return high;
    }

    std::string m_files[4];
    std::string m_newZero;
};

TEST_F(CutCommit, EveryFivePercentLeavesNoBlockLostAndNoneDamagedListed) {
    // Reading the flash and its blocks takes transfers too: the commit's own
    // begin with the first one that changes the image.
    Start();
    const std::vector<uint8_t> untouched = ReadFile(Image(0));
    const int first = Fewest([&](int) { return ReadFile(Image(0)) != untouched; }) - 1;
    const int all = Fewest([](int result) { return result == kFlashResultDone; });
    ASSERT_GT(all - first, 20);
    // Every 5 %, and each of the commit's first transfers: there the block at
    // position 0 leaves, and a cut between its erase and the table write is the
    // one that would leave it listed over erased data.
    std::set<int> cuts;
    for (int percent = 0; percent <= 100; percent += 5) cuts.insert(first + (all - first) * percent / 100);
    for (int step = 1; step <= 8; ++step) cuts.insert(first + step);
    // And a commit that is not cut at all (-1).
    cuts.insert(-1);
    int commitsDone = 0;
    for (const int cut : cuts) {
        const int percent = cut < 0 ? 100 : (cut - first) * 100 / (all - first);
        SCOPED_TRACE(cut < 0 ? std::string("uncut commit")
                             : std::to_string(percent) + " % of the commit: after write transfer " + std::to_string(cut));
        Start();
        // The engine's pacing follows the chip's observed times, so the number of
        // status reads, and with it the transfer a cut lands on, varies between
        // runs: the finished table is checked where the commit reported done.
        const int result = Commit(cut < 0 ? std::string() : "power_off_after = " + std::to_string(cut) + "\n");

        // The restart, with the power back, accepting the saved table if offered.
        WriteBench("");
        Recorder recorder;
        recorder.Answer(kFlashAskRestoreTable, 1);
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorder, "RUX402");
        for (const FlashBlockInfo& b : Blocks(flash))
            EXPECT_EQ(b.nFlags & kFlashBlockDamaged, 0u) << "position " << b.nPosition << " shown as damaged";
        Close();

        const std::vector<uint8_t> image = ReadFile(Image(0));
        const StoredTable table = ReadTable(image);
        ASSERT_EQ(table.magic, kFlashTableMagic);
        std::map<int, std::string> listed;
        for (const StoredTable::Entry& e : table.entries) {
            ASSERT_LE(uint64_t{e.address} + e.byteCount, image.size());
            const std::vector<uint8_t> data = ReadFile(e.file);
            EXPECT_TRUE(data.size() == e.byteCount && std::equal(data.begin(), data.end(), image.begin() + e.address))
                << "position " << e.position << " is listed with data that is not its file's";
            listed[e.position] = e.file;
        }
        // The blocks the commit left alone are never lost.
        EXPECT_EQ(listed[2], m_files[2]);
        EXPECT_EQ(listed[3], m_files[3]);
        // Position 0 holds the old or the new block, or nothing; never the other's name on wrong data.
        if (listed.count(0) != 0) {
            EXPECT_TRUE(listed[0] == m_files[0] || listed[0] == m_newZero);
        }
        if (result == kFlashResultDone) {
            ++commitsDone;
            EXPECT_EQ(listed[0], m_newZero);
            EXPECT_EQ(listed.count(1), 0u);
        }
    }
    EXPECT_GT(commitsDone, 0) << "no commit was left to finish";
}

// A flash written before deletions reached the table first, or cut elsewhere,
// may list a block over wrong data: it is marked damaged, the others are not, and
// deleting it works like any other delete.
TEST_F(CutCommit, ABlockWhoseDataFailsItsChecksumIsMarkedAndCanBeDeleted) {
    Start();
    {
        std::fstream image(Image(0), std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(0x800000 + 0x1000);
        image.put(static_cast<char>(0xFF));  // half erased
    }
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    const std::vector<FlashBlockInfo> blocks = Blocks(flash);
    ASSERT_EQ(blocks.size(), 4u);
    for (const FlashBlockInfo& b : blocks)
        EXPECT_EQ((b.nFlags & kFlashBlockDamaged) != 0, b.nPosition == 1) << "position " << b.nPosition;
    EXPECT_TRUE(recorder.HasText("Checking the blocks in the flash ..."));
    flash->DeleteBlock(1);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    for (const FlashBlockInfo& b : Blocks(flash)) EXPECT_NE(b.nPosition, 1);
    Close();
    EXPECT_EQ(ReadTable(ReadFile(Image(0))).entries.size(), 3u);
}

}  // namespace
}  // namespace fftest
