// Commit, reconfiguration and the erases, checked on the carriers' flash images.
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "BenchProbe.h"
#include "ManagerFixture.h"
#include "RuxDrv.h"

namespace fftest {

class CommitTest : public ManagerTest {
protected:
    // Three stored basic blocks at positions 0, 1, 2 (0, 0x800000, 0x1000000).
    IFFlash* ThreeBasicBlocks(Recorder& recorder) {
        for (int i = 0; i < 3; ++i) m_files[i] = DataFile("block" + std::to_string(i) + ".dat", 0x1000, uint8_t(i + 1));
        WriteImage(0, 402, {{1, 0, 0, 0, m_files[0]}, {1, 1, 0x800000, 0, m_files[1]}, {1, 2, 0x1000000, 0, m_files[2]}});
        IFFlash* flash = Flash(0, recorder);
        if (!flash) return nullptr;
        ReadAndSelect(flash, recorder, "RUX402");
        recorder.Clear();
        return flash;
    }
    bool Holds(const std::vector<uint8_t>& image, uint32_t address, const std::string& file) {
        std::vector<uint8_t> data = ReadFile(file);
        return std::equal(data.begin(), data.end(), image.begin() + address);
    }
    std::vector<int> Positions(const StoredTable& table) {
        std::vector<int> out;
        for (const auto& e : table.entries) out.push_back(e.position);
        return out;
    }
    // Texts of the "Error" boxes shown so far, one a line.
    std::string ErrorBoxes() {
        std::string texts;
        for (const auto& box : Boxes())
            if (box.caption == "Error") texts += box.text + "\n";
        return texts;
    }
    std::string m_files[3];
};

TEST_F(CommitTest, ErasesDeletedBlocksAndProgramsModifiedOnes) {
    Recorder recorder;
    IFFlash* flash = ThreeBasicBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    flash->DeleteBlock(1);
    flash->SetBlockVersion(2, 7, 0);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    Close();

    auto image = ReadFile(Image(0));
    StoredTable table = ReadTable(image);
    ASSERT_EQ(table.magic, kFlashTableMagic);
    EXPECT_EQ(table.moduleType, 402u);
    EXPECT_EQ(Positions(table), (std::vector<int>{0, 2}));
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[1].verMajor, 7);
    EXPECT_TRUE(Holds(image, 0, m_files[0]));
    EXPECT_TRUE(AllErased(image, 0x800000, 0x820000));
    EXPECT_TRUE(Holds(image, 0x1000000, m_files[2]));
    EXPECT_EQ(ErrorBoxes(), "");

    // The reload comes before the commit is reported finished.
    auto events = recorder.Events();
    int lastChange = -1, committed = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
        if (events[i].kind == kFlashCbChanged) lastChange = i;
        if (events[i].kind == kFlashCbMessage && events[i].a == kFlashMsgCommitted) committed = i;
    }
    EXPECT_GE(lastChange, 0);
    EXPECT_GT(committed, lastChange);
    EXPECT_TRUE(recorder.HasText("Commiting data to flash ..."));
}

TEST_F(CommitTest, NewBlockIsProgrammedWithProgressUpTo100) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    const std::string file = DataFile("new.dat", 0x50000, 4);
    flash->AddBlock(1, 1, 2, file.c_str(), "data", 1, AddrModeBasic, 0);
    recorder.Clear();
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);

    auto progress = recorder.Of(kFlashCbProgress);
    ASSERT_GE(progress.size(), 3u);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].a, progress[i - 1].a) << "at " << i;
    EXPECT_EQ(progress.back().a, 100);
    Close();

    auto image = ReadFile(Image(0));
    StoredTable table = ReadTable(image);
    EXPECT_EQ(table.moduleType, 402u);
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].address, 0x800000u);
    EXPECT_EQ(table.entries[0].byteCount, 0x50000u);
    EXPECT_TRUE(Holds(image, 0x800000, file));
}

// The selected type reaches the flash with the blocks programmed; a commit that
// programs nothing (only a type change, or only deletions) writes it itself.
TEST_F(CommitTest, TypeChangeIsWrittenWhateverElseTheCommitDoes) {
    struct Case {
        const char* name;
        int deleteBlock;  // -1: none
        std::vector<int> positions;
    } cases[] = {
        {"type change alone", -1, {0, 1, 2}},
        {"type change with a deletion", 1, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        Recorder recorder;
        IFFlash* flash = ThreeBasicBlocks(recorder);
        ASSERT_NE(flash, nullptr);
        auto before = ReadFile(Image(0));
        recorder.Answer(kFlashAskModuleType, 0);
        ASSERT_EQ(recorder.Run([&] { return flash->SelectModule("RUX412", nullptr); }), kFlashResultDone);
        ASSERT_TRUE(flash->IsModified());
        if (c.deleteBlock >= 0) flash->DeleteBlock(c.deleteBlock);
        ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
        EXPECT_FALSE(flash->IsModified());
        Close();

        auto image = ReadFile(Image(0));
        StoredTable table = ReadTable(image);
        EXPECT_EQ(table.moduleType, 412u);
        EXPECT_EQ(Positions(table), c.positions);
        if (c.deleteBlock < 0) {
            const size_t tableSector = image.size() - kSector;
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + tableSector, before.begin()));
        }
    }
}

// A block marked for overwriting that never reached the flash has nothing to
// erase; it must not be written either.
TEST_F(CommitTest, OverwrittenNewBlockIsNeverWritten) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    const std::string first = DataFile("first.dat", 0x100, 1);
    const std::string second = DataFile("second.dat", 0x100, 2);
    recorder.Answer(kFlashAskOverwrite, 1);
    flash->AddBlock(1, 1, 0, first.c_str(), "", 1, AddrModeUser, 0x40000);
    flash->AddBlock(2, 1, 0, second.c_str(), "", 1, AddrModeUser, 0x40000);
    ASSERT_TRUE(flash->IsBlockDeleted(0));
    recorder.Answer(kFlashAskOverwrite, 0);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    EXPECT_EQ(ErrorBoxes(), "");
    Close();

    auto image = ReadFile(Image(0));
    EXPECT_EQ(Positions(ReadTable(image)), (std::vector<int>{2}));
    EXPECT_TRUE(Holds(image, 0x40000, second));
}

// Deletions find their table entry by its contents, so a moved list still
// erases the block the user deleted.
TEST_F(CommitTest, MovedListStillErasesTheDeletedBlock) {
    Recorder recorder;
    IFFlash* flash = ThreeBasicBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    flash->DeleteBlock(0);
    flash->MoveBlock(0, 2);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    Close();

    auto image = ReadFile(Image(0));
    EXPECT_EQ(Positions(ReadTable(image)), (std::vector<int>{1, 2}));
    EXPECT_TRUE(AllErased(image, 0, 0x20000));
    EXPECT_TRUE(Holds(image, 0x800000, m_files[1]));
    EXPECT_TRUE(Holds(image, 0x1000000, m_files[2]));
}

TEST_F(CommitTest, ReconfiguresFromTheBlocksSlot) {
    struct Case {
        uint32_t address;
        const char* state;  // expected line of the carrier's FPGA state file; null: none
    } cases[] = {
        {0x1000000, "image = 2"},
        {0x2000000, nullptr},  // image 4: the carrier has no such image
    };
    const std::string file = DataFile("slot.dat", 0x1000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Close();
        fs::remove(fs::path(Image(0).string() + ".fpga"));
        WriteImage(0, 402, {{0, 2, c.address, 2, file}});
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorder, "RUX402");
        flash->SetReconfigure(0, true);
        ASSERT_TRUE(flash->HasReconfigure());
        ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
        EXPECT_FALSE(flash->HasReconfigure());
        EXPECT_TRUE(recorder.HasText("Reconfiguring the FPGA..."));
        fs::path state(Image(0).string() + ".fpga");
        if (c.state) {
            std::ifstream in(state);
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line, c.state);
        } else {
            EXPECT_FALSE(fs::exists(state));
        }
    }
}

// A carrier switched off is not reconfigured, and only that carrier; after it
// the driver's status reports flow again, so switching it on makes
// reconfiguration work.
TEST_F(CommitTest, SwitchedOffCarrierAloneIsNotReconfiguredUntilOnAgain) {
    const std::string file = DataFile("slot.dat", 0x1000, 5);
    WriteImage(0, 402, {{0, 2, 0x1000000, 2, file}});
    WriteImage(1, 412, {{0, 1, 0x800000, 2, file}});
    Recorder recorders[2];
    IFFlash* flashes[2];
    const char* modules[2] = {"RUX402", "RUX412"};
    for (int i = 0; i < 2; ++i) {
        flashes[i] = Flash(i, recorders[i]);
        ASSERT_NE(flashes[i], nullptr);
        ReadAndSelect(flashes[i], recorders[i], modules[i]);
    }

    void* driver = rux::LoadLibraryByName("RuxDrv.dll");
    ASSERT_NE(driver, nullptr);
    auto openBoard = reinterpret_cast<PFN_RuxOpenBoard>(rux::GetLibrarySymbol(driver, "RuxOpenBoard"));
    IFRuxBoard* board = openBoard(1);
    ASSERT_NE(board, nullptr);
    const BenchProbe probe = BenchProbe::Load();
    ASSERT_TRUE(probe);
    // The driver applies the control file and reports the change in one pass.
    auto power = [&](bool on) {
        std::ofstream(m_dir / "test.bench.ctl") << "power 1 " << (on ? "on" : "off") << "\n";
        return probe.WaitForWatchPass() && board->GetHWStatus() == (on ? kRuxHWOn : kRuxHWOff);
    };
    auto reconfigure = [&](int i) {
        fs::remove(fs::path(Image(i).string() + ".fpga"));
        flashes[i]->SetReconfigure(0, true);
        EXPECT_EQ(recorders[i].Run([&] { return flashes[i]->Commit(); }), kFlashResultDone);
        EXPECT_FALSE(flashes[i]->HasReconfigure());
        std::ifstream in(fs::path(Image(i).string() + ".fpga"));
        std::string line;
        std::getline(in, line);
        return line;
    };

    ASSERT_TRUE(power(false));
    EXPECT_EQ(reconfigure(0), "image = 2");
    ClearBoxes();
    EXPECT_EQ(reconfigure(1), "");
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "OFF");

    ASSERT_TRUE(power(true));
    EXPECT_EQ(reconfigure(1), "image = 1");
    rux::FreeLibraryHandle(driver);
}

TEST_F(CommitTest, SafeEraseKeepsOnlyADefaultBitstreamAtZero) {
    struct Case {
        uint32_t first;  // address of list block 0
        size_t kept;
    } cases[] = {{0, 1}, {0x20000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Close();
        for (int i = 0; i < 3; ++i) m_files[i] = DataFile("block" + std::to_string(i) + ".dat", 0x1000, uint8_t(i + 1));
        WriteImage(0, 402, {{0, 0, c.first, 2, m_files[0]}, {1, 1, 0x800000, 0, m_files[1]}, {1, 3, 0x1800000, 0, m_files[2]}});
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorder, "RUX402");
        ASSERT_EQ(recorder.Run([&] { return flash->SafeErase(); }), kFlashResultDone);
        EXPECT_EQ(Blocks(flash).size(), c.kept);
        EXPECT_TRUE(recorder.HasText("Erasing the flash ..."));
        Close();
        auto image = ReadFile(Image(0));
        EXPECT_TRUE(Holds(image, c.first, m_files[0]));
        EXPECT_TRUE(AllErased(image, 0x800000, 0x1FE0000));
        EXPECT_EQ(Positions(ReadTable(image)), (std::vector<int>{0}));
    }
}

// A description whose bit offset lies beyond the flash must not turn into an
// erase of a wrapped-around size.
TEST_F(CommitTest, SafeEraseRefusesABitOffsetBeyondTheFlash) {
    fs::create_directories(m_dir / "tim");
    std::ofstream(m_dir / "tim" / "FARBIT.tim")
        << "[Module]\nName = FARBIT\nTimType = 778\nFlash_Addr = 0\nFlash_Offset = 0\nBit_Offset = 0x4000000\n";
    setenv("RUX_TIM_PATH", (m_dir / "tim").c_str(), 1);
    const std::string file = DataFile("kept.dat", 0x1000, 3);
    WriteImage(0, 778, {{1, 1, 0x800000, 0, file}});
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "FARBIT");
    EXPECT_EQ(recorder.Run([&] { return flash->SafeErase(); }), kFlashResultFailed);
    EXPECT_EQ(flash->GetLastError()->nError, 7u);
    EXPECT_EQ(Blocks(flash).size(), 1u);
    Close();
    auto image = ReadFile(Image(0));
    EXPECT_TRUE(Holds(image, 0x800000, file));
    EXPECT_EQ(Positions(ReadTable(image)), (std::vector<int>{1}));
}

TEST_F(CommitTest, EraseAllEmptiesFlashAndListAndRepeatsWhileTestIsSet) {
    Recorder recorder;
    IFFlash* flash = ThreeBasicBlocks(recorder);
    ASSERT_NE(flash, nullptr);
    SetTest(1);
    std::atomic<int> passes{0};
    recorder.OnEvent([&](const Recorder::Event& e) {
        if (e.kind == kFlashCbMessage && e.text == "Erasing the flash ..." && ++passes == 2) SetTest(0);
    });
    ASSERT_EQ(recorder.Run([&] { return flash->EraseAll(); }), kFlashResultDone);
    EXPECT_EQ(passes.load(), 2);
    EXPECT_TRUE(Blocks(flash).empty());
    EXPECT_TRUE(recorder.HasText("Flash contents inconcistent. Reverting to default"));
    Close();

    auto image = ReadFile(Image(0));
    StoredTable table = ReadTable(image);
    EXPECT_EQ(table.magic, kFlashTableMagic);
    EXPECT_EQ(table.count, 0u);
    EXPECT_TRUE(AllErased(image, 0, 0x1FE0000));
}

// The engines of all carriers share their transfer routes: two commits at the
// same moment must each reach only their own flash.
TEST_F(CommitTest, TwoCarriersCommittingAtOnceEachWriteTheirOwnFlash) {
    Recorder recorders[2];
    IFFlash* flashes[2];
    std::string files[2];
    const char* modules[2] = {"RUX402", "RUX412"};
    for (int i = 0; i < 2; ++i) {
        flashes[i] = Flash(i, recorders[i]);
        ASSERT_NE(flashes[i], nullptr);
        ReadAndSelect(flashes[i], recorders[i], modules[i]);
        files[i] = DataFile("carrier" + std::to_string(i) + ".dat", 0x100000, uint8_t(0x40 * (i + 1)));
        flashes[i]->AddBlock(1, 1, 0, files[i].c_str(), "", 1, AddrModeBasic, 0);
    }
    int before[2] = {recorders[0].Finished(), recorders[1].Finished()};
    // The second commit starts while the first one is programming.
    std::atomic<bool> started{false};
    std::atomic<int> second{0};
    recorders[0].OnEvent([&](const Recorder::Event& e) {
        if (e.kind != kFlashCbProgress || e.a == 0 || started.exchange(true)) return;
        second = flashes[1]->Commit();
        // Let the second worker get as far as its engine work before this one goes on.
        for (int i = 0; i < 5000 && !recorders[1].HasText("Writing to flash ..."); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_EQ(flashes[0]->Commit(), kFlashResultPending);
    EXPECT_EQ(recorders[0].Wait(before[0]), kFlashResultDone);
    ASSERT_TRUE(started.load());
    EXPECT_EQ(second.load(), kFlashResultPending);
    EXPECT_EQ(recorders[1].Wait(before[1]), kFlashResultDone);
    EXPECT_EQ(ErrorBoxes(), "");
    Close();

    const uint32_t types[2] = {402, 412};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto image = ReadFile(Image(i));
        StoredTable table = ReadTable(image);
        EXPECT_EQ(table.moduleType, types[i]);
        ASSERT_EQ(table.entries.size(), 1u);
        EXPECT_EQ(table.entries[0].file, files[i]);
        EXPECT_TRUE(Holds(image, 0x800000, files[i]));
    }
}

// A callback run inside one carrier's engine work may ask another carrier about
// its list while that carrier's own operation runs beside it.
TEST_F(CommitTest, CallbackMayQueryACarrierWhoseOperationRuns) {
    Recorder recorders[2];
    IFFlash* flashes[2];
    const char* modules[2] = {"RUX402", "RUX412"};
    for (int i = 0; i < 2; ++i) {
        flashes[i] = Flash(i, recorders[i]);
        ASSERT_NE(flashes[i], nullptr);
        ReadAndSelect(flashes[i], recorders[i], modules[i]);
        const std::string file = DataFile("q" + std::to_string(i) + ".dat", 0x40000, uint8_t(i + 1));
        flashes[i]->AddBlock(1, 1, 0, file.c_str(), "", 1, AddrModeBasic, 0);
    }
    int before[2] = {recorders[0].Finished(), recorders[1].Finished()};
    std::atomic<bool> started{false};
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> modified = answered->get_future();
    recorders[0].OnEvent([&](const Recorder::Event& e) {
        if (e.kind != kFlashCbProgress || e.a == 0 || started.exchange(true)) return;
        flashes[1]->Commit();
        // Give the second worker the time to pick up its request.
        for (int i = 0; i < 200 && !recorders[1].HasText("Commiting data to flash ..."); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asked on a thread of its own so that a lock cycle shows as a failure
        // rather than as a test that never ends.
        std::thread([other = flashes[1], answered] { answered->set_value(other->IsModified()); }).detach();
        if (modified.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the other carrier's list could not be read: the two operations wait for each other";
            std::abort();
        }
    });
    ASSERT_EQ(flashes[0]->Commit(), kFlashResultPending);
    EXPECT_EQ(recorders[0].Wait(before[0]), kFlashResultDone);
    ASSERT_TRUE(started.load());
    // Answered at all is what counts: the other commit may be done by then.
    modified.get();
    EXPECT_EQ(recorders[1].Wait(before[1]), kFlashResultDone);
    EXPECT_FALSE(flashes[1]->IsModified());
    EXPECT_EQ(ErrorBoxes(), "");
}

// Each carrier has its own engine: while one carrier's engine work waits for a
// question to be answered on the program's window thread, an edit of another
// carrier made there goes through at once.
TEST_F(CommitTest, EditOfAnotherCarrierDuringAQuestionGoesThrough) {
    const std::string x = DataFile("x.dat", 0x1000, 1);
    const std::string y = DataFile("y.dat", 0x1000, 2);
    WriteImage(0, 402, {{1, 1, 0x800000, 0, x}, {1, 2, 0x1000000, 0, y}});
    Recorder recorders[2];
    IFFlash* flash = Flash(0, recorders[0]);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorders[0], "RUX402");
    IFFlash* other = Flash(1, recorders[1]);
    ASSERT_NE(other, nullptr);
    ReadAndSelect(other, recorders[1], "RUX412");

    // Block 1 takes position 1: the engine asks before replacing the stored one.
    flash->SetBlockPosition(1, 1);
    recorders[0].Answer(kFlashAskOverwrite, 1);
    uint32_t editError = 0;
    std::chrono::steady_clock::duration editTook{};
    recorders[0].OnEvent([&](const Recorder::Event& e) {
        if (e.kind != kFlashCbQuestion) return;
        std::thread window([&] {
            const auto start = std::chrono::steady_clock::now();
            try {
                other->AddBlock(3, 1, 0, y.c_str(), "", 1, AddrModeUser, 0);
            } catch (CFlashExc& failure) {
                editError = failure.nError;
            }
            editTook = std::chrono::steady_clock::now() - start;
        });
        window.join();
    });
    EXPECT_EQ(recorders[0].Run([&] { return flash->Commit(); }), kFlashResultDone);
    EXPECT_EQ(editError, 0u);
    EXPECT_LT(editTook, std::chrono::seconds(2));
    EXPECT_EQ(Blocks(other).size(), 1u);
}

// The whole path a user takes: both carriers found, types selected, a bitstream
// and a data block added and committed with a reconfiguration, and a fresh
// manager reads the same table back.
TEST_F(CommitTest, EndToEndOnTheDefaultCarriers) {
    const std::string bitstream = RUX_SOURCE_DIR "/data/bitstreams/counter_rux402.bit";
    const std::string data = RUX_SOURCE_DIR "/data/bitstreams/sine_table.dat";
    std::vector<FlashBlockInfo> written;
    {
        Recorder recorders[2];
        IFFlash* other = Flash(1, recorders[1]);
        ASSERT_NE(other, nullptr);
        ReadAndSelect(other, recorders[1], "RUX412");
        IFFlash* flash = Flash(0, recorders[0]);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorders[0], "RUX402");
        flash->AddBlock(1, 1, 0, bitstream.c_str(), "counter", 0, AddrModeBasic, 0);
        flash->AddBlock(2, 1, 1, data.c_str(), "sine", 1, AddrModeOptimized, 0);
        flash->SetReconfigure(0, true);
        ASSERT_EQ(recorders[0].Run([&] { return flash->Commit(); }), kFlashResultDone);
        EXPECT_EQ(ErrorBoxes(), "");
        written = Blocks(flash);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].nAddress, 0x800000u);
        EXPECT_EQ(written[1].nAddress, 0x800000u + written[0].nLastOffset + 1);
        Close();
    }
    std::ifstream state(Image(0).string() + ".fpga");
    std::string line;
    std::getline(state, line);
    EXPECT_EQ(line, "image = 1");

    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    EXPECT_TRUE(recorder.Of(kFlashCbQuestion).empty());
    auto read = Blocks(flash);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].nType, written[i].nType);
        EXPECT_EQ(read[i].nPosition, written[i].nPosition);
        EXPECT_EQ(read[i].nAddress, written[i].nAddress);
        EXPECT_EQ(read[i].nByteCount, written[i].nByteCount);
        EXPECT_STREQ(read[i].szFileName, written[i].szFileName);
        EXPECT_STREQ(read[i].szComment, written[i].szComment);
        EXPECT_FALSE(flash->IsBlockModified(static_cast<int>(i)));
    }
}

}  // namespace fftest
