// The manager under faults: a deleted block found by what was read, a commit that
// fails says so and keeps what did not reach the flash, a lost table is offered
// back from the journal, and the flash figures never wait for an operation.
#include <atomic>
#include <future>
#include <tuple>

#include "ManagerFixture.h"

namespace fftest {

// Adds helpers for the fault tests on top of the bench fixture: a three-block image, lookup by
// address, error-box text and a cut table sector.
class FaultTest : public ManagerTest {
protected:
    // Writes carrier 0 with three 0x1000-byte data blocks at positions 0, 1 and 2 (addresses 0,
    // 0x800000 and 0x1000000), opens it, reads it and selects RUX402. The recorder is cleared
    // afterwards, so each test sees only its own events; when the carrier is missing, null comes
    // back without a read.
    IFFlash* ThreeBlocks(Recorder& recorder) {
        // Seeds 1, 2 and 3 give the three blocks different contents.
        for (int i = 0; i < 3; ++i) m_files[i] = DataFile("block" + std::to_string(i) + ".dat", 0x1000, uint8_t(i + 1));
        WriteImage(0, 402, {{1, 0, 0, 0, m_files[0]}, {1, 1, 0x800000, 0, m_files[1]}, {1, 2, 0x1000000, 0, m_files[2]}});
        IFFlash* flash = Flash(0, recorder);
        if (flash) ReadAndSelect(flash, recorder, "RUX402");
        recorder.Clear();
        return flash;
    }
    // Finds a block by its flash address rather than by index, because edits and deletions can
    // move indices; −1 means no block has that address.
    int IndexAt(IFFlash* flash, uint32_t address) {
        auto blocks = Blocks(flash);
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].nAddress == address) return static_cast<int>(i);
        return -1;
    }
    // Joins the text of every box captioned "Error", one per line; an empty string means none was
    // shown.
    std::string ErrorBoxes() {
        std::string texts;
        for (const auto& box : Boxes())
            if (box.caption == "Error") texts += box.text + "\n";
        return texts;
    }
    // Imitates a table write cut short: the last kSector bytes of the image hold the table, and
    // everything from offset `from` in that sector to the end becomes 0xFF. With 0 the header and
    // its magic go too; with 28 + 1340 + 100 the header and first entry survive.
    void EraseTableSector(int carrier, uint32_t from) {
        auto image = ReadFile(Image(carrier));
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(image.size() - kSector + from), image.end(), 0xFF);
        std::ofstream(Image(carrier), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Data file paths, indexed by the position their block takes in ThreeBlocks.
    std::string m_files[3];
};

// One edit applied to a block before it is deleted; name also becomes the test-name suffix.
struct EditCase {
    const char* name;
    std::function<void(IFFlash*, int)> edit;
};

class DeleteAfterEdit : public FaultTest, public ::testing::WithParamInterface<EditCase> {};

// Whatever the edit changed, deleting the edited block must remove the block at 0x800000 from the
// reloaded list and from the stored table, and erase its sector.
TEST_P(DeleteAfterEdit, TheEditedBlockIsTheOneErased) {
    Recorder recorder;
    IFFlash* flash = ThreeBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    // The edit targets index 1, the block at 0x800000; some edits can move it, so the block is
    // located again by address.
    GetParam().edit(flash, 1);
    const int index = IndexAt(flash, 0x800000);
    ASSERT_GE(index, 0);
    int live = 0;  // DeleteBlock counts the blocks not yet deleted
    // If the block sits at index 1 and block 0 is not deleted, live is 1; if an edit moved it to
    // index 0, live is 0.
    for (int i = 0; i < index; ++i) live += flash->IsBlockDeleted(i) ? 0 : 1;
    flash->DeleteBlock(live);
    EXPECT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    EXPECT_EQ(ErrorBoxes(), "");
    EXPECT_EQ(IndexAt(flash, 0x800000), -1) << "the block came back after the reload";
    // Closing first means the image file holds everything the commit wrote before it is read.
    Close();
    auto image = ReadFile(Image(0));
    StoredTable table = ReadTable(image);
    // The two blocks that remain keep their order, at addresses 0 and 0x1000000.
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].address, 0u);
    EXPECT_EQ(table.entries[1].address, 0x1000000u);
    // 0x800000 to 0x820000 is the one 0x20000-byte sector that held the deleted 0x1000-byte block.
    EXPECT_TRUE(AllErased(image, 0x800000, 0x820000));
}

// The lambda names each case from its name field, giving for example
// Edits/DeleteAfterEdit.TheEditedBlockIsTheOneErased/PositionChanged.
INSTANTIATE_TEST_SUITE_P(
    Edits, DeleteAfterEdit,
    ::testing::Values(EditCase{"PositionChanged", [](IFFlash* f, int i) { f->SetBlockPosition(i, 5); }},
                      EditCase{"EditedEverything", [](IFFlash* f, int i) { f->EditBlock(i, 7, 3, 4, 0, "edited"); }},
                      EditCase{"VersionChanged", [](IFFlash* f, int i) { f->SetBlockVersion(i, 9, 9); }},
                      EditCase{"MovedToTheFront", [](IFFlash* f, int i) { f->MoveBlock(i, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// With every write failing, the commit must end Failed, show an error box, report the failure and
// leave the added block marked as still to be written.
TEST_F(FaultTest, FailedCommitEndsFailedAndKeepsTheBlockPending) {
    // The carrier's writes all fail: nothing reaches the flash.
    WriteBench("fail_writes = 1000000\n");
    Recorder recorder;
    IFFlash* flash = ThreeBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    // A 0x800-byte file with seed 9, different from the three blocks already stored.
    const std::string added = DataFile("added.dat", 0x800, 9);
    flash->AddBlock(3, 1, 0, added.c_str(), "new", 1, AddrModeBasic, 0);
    // Stays −1 when no failure message arrives, which the later check at least 1 rejects.
    int failedBoxes = -1;
    recorder.OnEvent([&](const Recorder::Event& e) {
        // The failure message carries a count in b, and it is kept here.
        if (e.kind == kFlashCbMessage && e.a == kFlashMsgFailed) failedBoxes = static_cast<int>(e.b);
    });
    EXPECT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultFailed);
    EXPECT_NE(ErrorBoxes(), "");
    EXPECT_GE(failedBoxes, 1);
    EXPECT_NE(std::string(flash->GetLastError()->szMessage).find("Commit failed"), std::string::npos);
    EXPECT_TRUE(flash->IsModified()) << "the block that did not reach the flash is still to be written";
    // The test expects the new block at 0x1800000, 0x800000 beyond the last stored block.
    const int index = IndexAt(flash, 0x1800000);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(flash->IsBlockModified(index));
}

struct RecoveryCase {
    const char* name;
    // An offset within the table sector, passed to EraseTableSector.
    uint32_t cutFrom;  // table sector bytes from here on are erased
    // Reply to the restore-table question: 1 accepts the journaled table, 0 refuses it.
    int answer;
};

class TableRecovery : public FaultTest, public ::testing::WithParamInterface<RecoveryCase> {};

// After a committed change the table sector is cut; reopening must ask once to restore it, and the
// flash must stay untouched on refusal and hold the journaled table on acceptance.
TEST_P(TableRecovery, LostTableIsOfferedBackAndWrittenOnlyWhenAccepted) {
    const RecoveryCase& c = GetParam();
    Recorder recorder;
    IFFlash* flash = ThreeBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    // A commit keeps the journal; then the table write is cut.
    flash->SetBlockVersion(2, 4, 0);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    Close();
    EraseTableSector(0, c.cutFrom);
    // Snapshot of the cut image; a refusal must leave these exact bytes.
    const auto cut = ReadFile(Image(0));

    Recorder again;
    // Registered before Flash attaches the recorder, so the question asked during ReadFlashInfo
    // already finds its answer.
    again.Answer(kFlashAskRestoreTable, c.answer);
    flash = Flash(0, again);
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(again.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    auto asked = again.Of(kFlashCbQuestion, kFlashAskRestoreTable);
    ASSERT_EQ(asked.size(), 1u);
    // The question carries 3, the block count of the committed table.
    EXPECT_EQ(asked[0].b, 3);
    Close();
    auto image = ReadFile(Image(0));
    if (c.answer == 0) {
        EXPECT_EQ(image, cut) << "written back unasked";
        return;
    }
    StoredTable table = ReadTable(image);
    ASSERT_EQ(table.magic, kFlashTableMagic);
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[2].verMajor, 4);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TableRecovery,
                         ::testing::Values(RecoveryCase{"NoTableAccepted", 0, 1},
                                           RecoveryCase{"NoTableRefused", 0, 0},
                                           RecoveryCase{"CutInSecondEntryAccepted", 28 + 1340 + 100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// GetFlashSize, GetUsedSize, HasReconfigure and NotifyChanged must answer from another thread
// while the worker is busy in EraseAll.
TEST_F(FaultTest, FlashFiguresDoNotWaitForAChipErase) {
    Recorder recorder;
    IFFlash* flash = ThreeBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    int sizeBefore = 0, usedBefore = 0;
    flash->GetFlashSize(&sizeBefore);
    flash->GetUsedSize(&usedBefore);
    // Header plus, for each of the three blocks, its 1340-byte entry and last offset 0x1FFFF: 28 +
    // 3 · (131071 + 1340) = 397261.
    EXPECT_EQ(usedBefore, 28 + 3 * (0x1FFFF + 1340));

    // The figures are asked from another thread while the worker is inside the
    // erase, which goes on only once they are answered (or clearly never will be).
    using Figures = std::tuple<int, int, bool>;
    std::future<Figures> figures;
    std::atomic<bool> asked{false}, answeredDuringErase{false};
    recorder.OnEvent([&](const Recorder::Event& e) {
        // text is filled only for plain text messages; asked.exchange lets only the first matching
        // message start the query.
        if (e.kind != kFlashCbMessage || e.text != "Erasing the flash ..." || asked.exchange(true)) return;
        figures = std::async(std::launch::async, [flash] {
            int size = 0, used = 0;
            flash->GetFlashSize(&size);
            flash->GetUsedSize(&used);
            bool reconfigure = flash->HasReconfigure();
            flash->NotifyChanged();
            return Figures{size, used, reconfigure};
        });
        // The hook runs on the worker, so the erase cannot go on until this wait ends; if the
        // figures needed the worker, the wait would run the full 30 s and report not ready.
        answeredDuringErase = figures.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
    // Counted before EraseAll, so the Wait below waits for this erase to finish and not for an
    // earlier request.
    const int before = recorder.Finished();
    ASSERT_EQ(flash->EraseAll(), kFlashResultPending);
    EXPECT_EQ(recorder.Wait(before), kFlashResultDone);
    ASSERT_TRUE(asked.load());
    EXPECT_TRUE(answeredDuringErase.load()) << "the figures waited for the erase";
    // The size is 32 MiB, carrier a's 2^25 bytes.
    EXPECT_EQ(std::get<0>(figures.get()), static_cast<int>(k32MiB));
    int used = 0;
    flash->GetUsedSize(&used);
    // After the erase only the 28 header bytes count as used.
    EXPECT_EQ(used, 28);
}

}  // namespace fftest
