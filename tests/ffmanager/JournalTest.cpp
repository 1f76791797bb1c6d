// One journal per module flash, shared by every program on the host: whichever
// program wrote the newest table, the newest sound one is what comes back after
// a cut table write.
#include "ManagerFixture.h"
#include "ToolRun.h"

namespace fftest {
namespace {

// The command-line tool built next to the library, used here as a second program writing to the
// same image.
const std::string kRuxflash = RUX_BINARY_DIR "/bin/ruxflash";

// The manager and the tool take turns on one image; each test then cuts the table and checks that
// the newest journaled table comes back.
class SharedJournal : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Three 0x9000-byte files with seeds 1, 11 and 21; file i is the block later placed at
        // position i.
        for (int i = 0; i < 3; ++i) m_files[i] = DataFile("f" + std::to_string(i) + ".dat", 0x9000, uint8_t(10 * i + 1));
        // An empty RUX402 table, so each block is added by a manager or tool run.
        WriteImage(0, 402, {});
    }
    // Adds the file as a data block at `position` through the manager, and commits.
    void CommitWithManager(int position) {
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorder, "RUX402");
        flash->AddBlock(position, 1, 0, m_files[position].c_str(), "", 1, AddrModeBasic, 0);
        ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
        Close();
    }
    // --yes answers the tool's prompts; a non-zero exit shows the tool's error output in the
    // failure.
    void ProgramWithRuxflash(int position) {
        const ToolRun run = RunTool(kRuxflash, {"image", "program", Image(0).string(), m_files[position], "--position",
                                                std::to_string(position), "--type", "data", "--yes"});
        ASSERT_EQ(run.exit, 0) << run.err;
    }
    // Unlike EraseTableSector, this always erases the whole table sector, header included.
    void CutTheTable() {
        auto image = ReadFile(Image(0));
        std::fill(image.end() - kSector, image.end(), 0xFF);
        std::ofstream(Image(0), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Reads positions from the image's stored table; the list is empty when the magic is gone,
    // because ReadTable then stops before the entries.
    std::vector<int> Positions() {
        std::vector<int> positions;
        for (const auto& e : ReadTable(ReadFile(Image(0))).entries) positions.push_back(e.position);
        return positions;
    }
    std::string m_files[3];
};

// The tool writes block 0 and the manager then adds block 1; after the cut, the tool's
// recover-table must take the manager's newer two-block table from the shared journal.
TEST_F(SharedJournal, RecoverTableFindsTheTableTheManagerWroteLast) {
    ProgramWithRuxflash(0);
    CommitWithManager(1);
    CutTheTable();
    const ToolRun run = RunTool(kRuxflash, {"image", "recover-table", Image(0).string()});
    ASSERT_EQ(run.exit, 0) << run.err;
    // The journal lives under the test's state folder, where SetUp points XDG_STATE_HOME.
    EXPECT_NE(run.out.find("table with 2 blocks written back from " + (m_dir / "state").string()), std::string::npos)
        << run.out;
    EXPECT_EQ(Positions(), (std::vector<int>{0, 1}));
}

// The manager commits twice and the tool once; after the cut, the manager must offer and write
// back the tool's three-block table rather than its own older one.
TEST_F(SharedJournal, TheManagerOffersTheTableRuxflashWroteLast) {
    CommitWithManager(0);
    CommitWithManager(1);
    ProgramWithRuxflash(2);
    CutTheTable();
    Recorder recorder;
    recorder.Answer(kFlashAskRestoreTable, 1);
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    const auto asked = recorder.Of(kFlashCbQuestion, kFlashAskRestoreTable);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].b, 3);
    Close();
    EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace fftest
