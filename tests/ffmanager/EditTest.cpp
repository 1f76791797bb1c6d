// Block editing on the caller's thread: adding with its position and overlap
// questions, deleting, moving and the index checks.
#include "ManagerFixture.h"

namespace fftest {

// Each test gets a flash holding three stored blocks and a selected module, with the recorder
// cleared so that later checks see only the test's own events.
class EditTest : public ManagerTest {
protected:
    // Three stored blocks: position 0 at 0 (0x30000 bytes: sectors 0-1),
    // position 1 at 0x40000, position 2 at 0x800000.
    IFFlash* ThreeStoredBlocks(Recorder& recorder) {
        m_a = DataFile("a.dat", 0x30000, 1);
        m_b = DataFile("b.dat", 0x1000, 2);
        m_c = DataFile("c.dat", 0x1000, 3);
        WriteImage(0, 402, {{1, 0, 0, 2, m_a}, {1, 1, 0x40000, 2, m_b}, {1, 2, 0x800000, 0, m_c}});
        IFFlash* flash = Flash(0, recorder);
        if (!flash) return nullptr;
        ReadAndSelect(flash, recorder, "RUX402");
        recorder.Clear();
        return flash;
    }
    // Returns one flag per list entry, in list order; entries marked deleted stay in the list
    // until a commit.
    std::vector<bool> Deleted(IFFlash* flash) {
        int count = 0;
        flash->GetBlockCount(&count);
        std::vector<bool> out;
        for (int i = 0; i < count; ++i) out.push_back(flash->IsBlockDeleted(i));
        return out;
    }
    std::string m_a, m_b, m_c;
};

TEST_F(EditTest, AddBlockAsksAboutTakenPositionsAndOverlaps) {
    struct Case {
        const char* name;
        int position;
        unsigned address;
        uint32_t size;
        int overwrite;           // answer to the overlap question
        int positionQuestions;   // asked with the position
        std::vector<int> overlapQuestions;  // asked with these block indexes
        std::vector<bool> deleted;          // afterwards, new block last
        const char* file = nullptr;         // instead of a fresh data file
        const char* box = nullptr;          // an error box saying this
    } cases[] = {
        {"position taken", 1, 0x1000000, 0x100, 1, 1, {}, {false, false, false}},
        {"two stored blocks overlapped, accepted", 5, 0, 0x50000, 1, 0, {0}, {true, true, false, false}},
        {"overlap refused", 5, 0, 0x50000, 0, 0, {0}, {false, false, false}},
        {"new block inside a stored one", 5, 0x20000, 0x100, 1, 0, {0}, {true, false, false, false}},
        {"free place", 5, 0x1000000, 0x100, 1, 0, {}, {false, false, false, false}},
        {"no position is never taken", -1, 0x1000000, 0x100, 1, 0, {}, {false, false, false, false}},
        // Nothing is known of where such a block would go: no block is given up for it.
        {"file cannot be prepared", 5, 0, 0x100, 1, 0, {}, {false, false, false}, "/nonexistent/new.dat",
         "Prepare Bitstream: "},
        {"past the flash table", 5, 0x1FE0000, 0x100, 1, 0, {}, {false, false, false}, nullptr,
         "would end past the flash table at 0x01FE0000 (a 32 MiB flash)"},
    };
    // Each case closes the flash left by the previous one and starts again from a fresh image, so
    // the deletions of one case never carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        Recorder recorder;
        IFFlash* flash = ThreeStoredBlocks(recorder);
        ASSERT_NE(flash, nullptr);
        recorder.Answer(kFlashAskOverwrite, c.overwrite);
        // With c.file set, AddBlock gets a path it cannot prepare; the error box must then name
        // that path.
        const std::string file = c.file ? std::string(c.file) : DataFile("new.dat", c.size, 9);
        ClearBoxes();
        flash->AddBlock(c.position, 2, 1, file.c_str(), "new block", 1, AddrModeUser, c.address);
        if (c.box) {
            const std::vector<MessageBox> boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error");
            EXPECT_NE(boxes[0].text.find(c.box), std::string::npos) << boxes[0].text;
            if (c.file) {
                EXPECT_NE(boxes[0].text.find(c.file), std::string::npos) << boxes[0].text;
            }
        }

        // Each position question must carry the asked position in its second field; for "position
        // taken" that is 1.
        auto taken = recorder.Of(kFlashCbQuestion, kFlashAskPositionUsed);
        EXPECT_EQ(static_cast<int>(taken.size()), c.positionQuestions);
        if (!taken.empty()) {
            EXPECT_EQ(taken[0].b, c.position);
        }
        std::vector<int> overlaps;
        // The overlap question is asked once, naming block index 0, even when the new block covers
        // both stored blocks. For example, 0..0x50000 reaches into block 1 at 0x40000. Accepting
        // marks both blocks deleted, while refusing adds nothing, so the list stays at three
        // entries.
        for (const auto& e : recorder.Of(kFlashCbQuestion, kFlashAskOverwrite)) overlaps.push_back(static_cast<int>(e.b));
        EXPECT_EQ(overlaps, c.overlapQuestions);
        EXPECT_EQ(Deleted(flash), c.deleted);
        // Four entries means the new block was appended at index 3. The reconfigure flag starts at
        // 1, so a read of 0 shows that GetBlock wrote it and that a new block does not ask for
        // reconfiguration.
        if (c.deleted.size() == 4) {
            FlashBlockInfo info{};
            char reconfigure = 1;
            flash->GetBlock(3, &info, &reconfigure);
            EXPECT_EQ(info.nPosition, c.position);
            EXPECT_EQ(info.nAddress, c.address);
            EXPECT_EQ(info.nByteCount, c.size);
            EXPECT_STREQ(info.szComment, "new block");
            EXPECT_EQ(reconfigure, 0);
            EXPECT_TRUE(flash->IsBlockModified(3));
            EXPECT_FALSE(recorder.Of(kFlashCbChanged).empty());
        }
    }
}

// Of several blocks a new one overlaps, the question names the default
// bitstream, wherever it stands in the list, so that the program can keep it.
TEST_F(EditTest, OverlapQuestionNamesTheDefaultBitstream) {
    Recorder recorder;
    IFFlash* flash = ThreeStoredBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    // After the move the list holds position 1 at index 0, position 2 at index 1 and position 0 at
    // index 2. A block at 0 with 0x50000 bytes overlaps indexes 0 and 2, and the question names
    // index 2.
    flash->MoveBlock(0, 2);  // position 0 is now the last of the list
    recorder.Clear();
    recorder.Answer(kFlashAskOverwrite, 0);
    const std::string file = DataFile("new.dat", 0x50000, 9);
    flash->AddBlock(5, 1, 0, file.c_str(), "", 1, AddrModeUser, 0);
    auto asked = recorder.Of(kFlashCbQuestion, kFlashAskOverwrite);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].b, 2);
    // Refusing the overlap adds nothing and deletes nothing.
    EXPECT_EQ(Deleted(flash), (std::vector<bool>{false, false, false}));
}

TEST_F(EditTest, DeleteBlockCountsOnlyBlocksNotYetDeleted) {
    Recorder recorder;
    IFFlash* flash = ThreeStoredBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    flash->DeleteBlock(0);
    // Delete indexes count only live blocks. After block 0 is deleted, the live blocks are list
    // entries 1 and 2, so live index 1 is list entry 2.
    flash->DeleteBlock(1);  // block 0 is skipped: this is list block 2
    EXPECT_EQ(Deleted(flash), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(flash->IsModified());
    int used = 0;
    flash->GetUsedSize(&used);
    EXPECT_EQ(used, 28 + 0x1FFFF + 1340);  // only block 1 still counts: header, last offset, entry

    // A block that never reached the flash goes at once.
    const std::string file = DataFile("new.dat", 0x100, 9);
    flash->AddBlock(7, 1, 0, file.c_str(), "", 1, AddrModeUser, 0x1000000);
    ASSERT_EQ(Deleted(flash).size(), 4u);
    // The live blocks are now list entries 1 and 3, so live index 1 is the new block. Because it
    // never reached the flash it leaves the list at once instead of being marked, and the flags
    // return to three entries.
    flash->DeleteBlock(1);
    EXPECT_EQ(Deleted(flash), (std::vector<bool>{true, false, true}));
}

TEST_F(EditTest, EditsMarkTheBlockModified) {
    Recorder recorder;
    IFFlash* flash = ThreeStoredBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    struct Case {
        const char* name;
        std::function<void()> edit;
        int block;
    } cases[] = {
        {"edit", [&] { flash->EditBlock(0, 4, 3, 2, 0, "edited"); }, 0},
        {"position", [&] { flash->SetBlockPosition(1, 9); }, 1},
        {"version", [&] { flash->SetBlockVersion(2, 5, 6); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(flash->IsBlockModified(c.block));
        c.edit();
        EXPECT_TRUE(flash->IsBlockModified(c.block));
    }
    auto blocks = Blocks(flash);
    EXPECT_EQ(blocks[0].nPosition, 4);
    EXPECT_STREQ(blocks[0].szComment, "edited");
    EXPECT_EQ(blocks[0].nType, 0);
    EXPECT_EQ(blocks[1].nPosition, 9);
    EXPECT_EQ(blocks[2].nVerMajor, 5);
    EXPECT_EQ(blocks[2].nVerMinor, 6);

    // Setting the reconfigure flag on block 1 clears it on block 2, so at most one block carries
    // it and the flags read 0, 1, 0.
    flash->SetReconfigure(2, true);
    flash->SetReconfigure(1, true);
    char flags[3];
    for (int i = 0; i < 3; ++i) flash->GetBlock(i, nullptr, &flags[i]);
    EXPECT_EQ(std::vector<char>(flags, flags + 3), (std::vector<char>{0, 1, 0}));
    EXPECT_TRUE(flash->HasReconfigure());

    // Moving index 0 to 2 shifts the others up: the block with position 9 becomes first and the
    // edited one (position 4) becomes last.
    flash->MoveBlock(0, 2);
    blocks = Blocks(flash);
    EXPECT_EQ(blocks[0].nPosition, 9);
    EXPECT_EQ(blocks[2].nPosition, 4);
    // RemoveBlock takes the entry out of the list entirely, unlike DeleteBlock, which only marks
    // it.
    flash->RemoveBlock(0);
    EXPECT_EQ(Blocks(flash).size(), 2u);
}

TEST_F(EditTest, BadIndexesAreRefused) {
    Recorder recorder;
    IFFlash* flash = ThreeStoredBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t error;
    } cases[] = {
        {"remove", [&] { flash->RemoveBlock(3); }, 20},
        {"delete", [&] { flash->DeleteBlock(3); }, 20},
        {"move to", [&] { flash->MoveBlock(0, 3); }, 20},
        {"move from", [&] { flash->MoveBlock(-1, 0); }, 20},
        {"edit", [&] { flash->EditBlock(3, 0, 0, 0, 0, ""); }, 20},
        {"get", [&] { FlashBlockInfo info; flash->GetBlock(3, &info, nullptr); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (CFlashExc& e) {
            EXPECT_EQ(e.nError, c.error);
            EXPECT_STREQ(e.szFile, "Flash");
        }
    }
    // None of the refused calls changed the list. The two queries on index 3 report true instead
    // of throwing.
    EXPECT_EQ(Deleted(flash), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(flash->IsBlockDeleted(3));
    EXPECT_TRUE(flash->IsBlockModified(3));
}

TEST_F(EditTest, DefaultBitstreamNeedsAModuleAndAMatchingFile) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    try {
        // Before a module is selected the call fails with error 8; after selection, with no
        // matching file in the bitstream folder, it fails with error 39.
        flash->SetDefaultBitstream(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 8u);
    }
    ReadAndSelect(flash, recorder, "RUX402");
    try {
        flash->SetDefaultBitstream(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 39u);
    }
    // Only a bitstream or application file that names the module counts, in any letter case.
    DataFile("rux412_counter.bit", 0x100, 1);
    DataFile("rux402_notes.txt", 0x100, 1);
    try {
        flash->SetDefaultBitstream(nullptr);
        ADD_FAILURE() << "a file of another module or of another kind was taken";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 39u);
    }
    // The name matches despite mixed case and the upper-case extension.
    DataFile("Counter_Rux402.BIT", 0x100, 1);
    recorder.Clear();
    const bool modified = flash->IsModified();
    EXPECT_NO_THROW(flash->SetDefaultBitstream(nullptr));
    // Finding the file only answers the question: the list stays as it was.
    EXPECT_EQ(flash->IsModified(), modified);
    EXPECT_TRUE(Blocks(flash).empty());
    EXPECT_TRUE(recorder.Of(kFlashCbChanged).empty());
}

TEST_F(EditTest, DefaultBitstreamByNameReplacesTheFirstBlocksFile) {
    Recorder recorder;
    IFFlash* flash = ThreeStoredBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    const auto before = Blocks(flash);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_FALSE(flash->IsModified());

    // Passing a path replaces only the first block's file. The position stays, only block 0 is
    // marked modified, and the change callback fires.
    flash->SetDefaultBitstream("/bitstreams/default_rux402.bit");
    auto after = Blocks(flash);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_STREQ(after[0].szFileName, "/bitstreams/default_rux402.bit");
    EXPECT_EQ(after[0].nPosition, before[0].nPosition);
    EXPECT_TRUE(flash->IsBlockModified(0));
    EXPECT_FALSE(flash->IsBlockModified(1));
    EXPECT_STREQ(after[1].szFileName, before[1].szFileName);
    EXPECT_TRUE(flash->IsModified());
    EXPECT_FALSE(recorder.Of(kFlashCbChanged).empty());

    // The old file's comment does not describe the new one.
    flash->EditBlock(0, 0, 2, 0, 1, "rev B");
    ASSERT_STREQ(Blocks(flash)[0].szComment, "rev B");
    // Replacing the file again clears the comment set on the block by EditBlock.
    flash->SetDefaultBitstream("/bitstreams/other_rux402.bit");
    after = Blocks(flash);
    EXPECT_STREQ(after[0].szFileName, "/bitstreams/other_rux402.bit");
    EXPECT_STREQ(after[0].szComment, "");
}

TEST_F(EditTest, DefaultBitstreamByNameOnAnEmptyListAddsNothing) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    recorder.Clear();
    const bool modified = flash->IsModified();
    // With no blocks there is no first block to take the file, so the list, the modified flag and
    // the change callback stay as they were.
    flash->SetDefaultBitstream("/bitstreams/default_rux402.bit");
    EXPECT_TRUE(Blocks(flash).empty());
    EXPECT_EQ(flash->IsModified(), modified);
    EXPECT_TRUE(recorder.Of(kFlashCbChanged).empty());
}

}  // namespace fftest
