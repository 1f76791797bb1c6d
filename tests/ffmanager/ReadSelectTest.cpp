// Reading the flash information, selecting the module type, and the request
// mechanism with and without a callback.
#include "ManagerFixture.h"

namespace fftest {

// Each case writes its own image and bench and reopens the manager, then checks the flash state
// and which messages the read produced.
TEST_F(ManagerTest, ReadFlashInfoJudgesTheStoredTable) {
    struct Case {
        const char* name;
        bool table;
        uint32_t type;
        const char* faults;  // bench lines of the carrier
        int state;
        bool typeMessage, noTableMessage, unreadableMessage;
    } cases[] = {
        {"blank flash", false, 0, "", kFlashStateNoTable, false, true, false},
        {"table of a known type", true, 402, "", kFlashStateValid, true, false, false},
        {"table of an unknown type", true, 999, "", kFlashStateUnread, false, false, false},
        {"carrier failing every read", true, 402, "fail_reads = 1000000\n", kFlashStateNoTable, false, false, true},
    };
    const std::string file = DataFile("a.dat", 0x1000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing makes the Flash call below open a fresh manager that reads the new bench and
        // image.
        Close();
        // Removes the previous case's image, so the blank case starts with no image at all.
        fs::remove(Image(0));
        if (c.table) WriteImage(0, c.type, {{1, 0, 0, 0, file}});
        WriteBench(c.faults);
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ASSERT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
        int state = -1;
        flash->GetFlashState(&state);
        EXPECT_EQ(state, c.state);
        auto types = recorder.Of(kFlashCbMessage, kFlashMsgModuleType);
        EXPECT_EQ(!types.empty(), c.typeMessage);
        if (c.typeMessage) {
            // The module-type message carries the stored type in b.
            EXPECT_EQ(types[0].b, static_cast<intptr_t>(c.type));
        }
        EXPECT_EQ(!recorder.Of(kFlashCbMessage, kFlashMsgNoTable).empty(), c.noTableMessage);
        EXPECT_EQ(!recorder.Of(kFlashCbMessage, kFlashMsgNoHeader).empty(), c.unreadableMessage);
        EXPECT_TRUE(recorder.HasText("Reading info from flash ..."));
    }
}

// The flash stores type 402; selecting another type asks first, and answer 1 cancels while 0 goes
// on and leaves the header to be written.
TEST_F(ManagerTest, SelectModuleComparesWithTheFlashType) {
    struct Case {
        const char* name;
        const char* module;
        int answer;  // to the module type question
        int result;
        bool asked;
        int type;       // selected afterwards
        bool modified;  // header pending
    } cases[] = {
        {"same type", "RUX402", 0, kFlashResultDone, false, 402, false},
        {"other type, user stops", "RUX412", 1, kFlashResultCancelled, true, 402, false},
        {"other type, user goes on", "RUX412", 0, kFlashResultDone, true, 412, true},
    };
    const std::string a = DataFile("a.dat", 0x1000, 1);
    const std::string b = DataFile("b.dat", 0x1000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        // Rebuilt for each case, so an earlier selection of 412 leaves no trace.
        WriteImage(0, 402, {{1, 0, 0, 0, a}, {1, 1, 0x800000, 0, b}});
        Recorder recorder;
        IFFlash* flash = Flash(0, recorder);
        ASSERT_NE(flash, nullptr);
        ReadAndSelect(flash, recorder, "RUX402");
        ASSERT_EQ(Blocks(flash).size(), 2u);
        // Cleared after the first selection, so only the selection under test is counted.
        recorder.Clear();
        recorder.Answer(kFlashAskModuleType, c.answer);

        EXPECT_EQ(recorder.Run([&] { return flash->SelectModule(c.module, nullptr); }), c.result);
        auto questions = recorder.Of(kFlashCbQuestion, kFlashAskModuleType);
        EXPECT_EQ(!questions.empty(), c.asked);
        if (c.asked) {
            // The question carries the type stored on the flash, not the one requested.
            EXPECT_EQ(questions[0].b, 402);
        }
        auto typeMessages = recorder.Of(kFlashCbMessage, kFlashMsgModuleType);
        EXPECT_EQ(!typeMessages.empty(), c.modified);
        if (c.modified) {
            EXPECT_EQ(typeMessages[0].b, 412);
        }
        int type = 0;
        flash->GetModuleType(&type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(flash->IsModified(), c.modified);
        auto blocks = Blocks(flash);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].nAddress, 0x800000u);
        // Changing the module type leaves the blocks themselves unmodified.
        EXPECT_FALSE(flash->IsBlockModified(1));
    }
}

TEST_F(ManagerTest, SelectingOnAnEmptyTableRevertsToDefault) {
    Recorder recorder;
    // No image is written in this test, so the carrier starts without a table.
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    // The expected text must match the engine's message character for character.
    EXPECT_TRUE(recorder.HasText("Flash contents inconcistent. Reverting to default"));
    EXPECT_FALSE(recorder.Of(kFlashCbChanged).empty());
    auto typeMessages = recorder.Of(kFlashCbMessage, kFlashMsgModuleType);
    ASSERT_FALSE(typeMessages.empty());
    EXPECT_EQ(typeMessages.back().b, 402);
    EXPECT_TRUE(flash->IsModified());  // the type is written at the next commit
    int size = 0, used = 0;
    flash->GetFlashSize(&size);
    flash->GetUsedSize(&used);
    EXPECT_EQ(size, static_cast<int>(k32MiB));
    // A fresh table with no blocks uses only its 28-byte header.
    EXPECT_EQ(used, 28);
}

// These cases run before any ReadFlashInfo, on a carrier with no module selected yet.
TEST_F(ManagerTest, FailedRequestsReportThroughTheLastError) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    struct Case {
        const char* name;
        std::function<int()> request;
        uint32_t error;
    } cases[] = {
        {"erase without a module", [&] { return flash->EraseAll(); }, 8},
        {"safe erase without a module", [&] { return flash->SafeErase(); }, 8},
        {"select before the description library is open", [&] { return flash->SelectModule("RUX402", nullptr); },
         0x10012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorder.Run(c.request), kFlashResultFailed);
        EXPECT_EQ(flash->GetLastError()->nError, c.error);
        EXPECT_STREQ(flash->GetLastError()->szFile, "Flash");
    }
    // An unknown module selects nothing and is not an error.
    ASSERT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    // After a read, an unknown name finishes Done, and the module type reads −1 afterwards.
    EXPECT_EQ(recorder.Run([&] { return flash->SelectModule("NOSUCH", nullptr); }), kFlashResultDone);
    int type = -1;
    flash->GetModuleType(&type);
    EXPECT_EQ(type, -1);
}

TEST_F(ManagerTest, IncompleteDescriptionsFailTheSelection) {
    struct Case {
        const char* module;
        const char* description;
        uint32_t error;
        const char* detail;  // expected within the detail text
    } cases[] = {
        {"NOTYPE", "[Module]\nName = NOTYPE\nFlash_SecSize = 0x20000\n", 0x10011, "TimType"},
        {"NOADDR", "[Module]\nName = NOADDR\nTimType = 777\nFlash_Offset = 0\n", 0x10013,
         "Could not find integer value 'Flash_Addr' in TIM file"},
    };
    // Each description is written as <module>.tim in a folder of the test's own; RUX_TIM_PATH is
    // set before Flash opens the manager, so the manager looks there.
    fs::create_directories(m_dir / "tim");
    for (const Case& c : cases) std::ofstream(m_dir / "tim" / (std::string(c.module) + ".tim")) << c.description;
    setenv("RUX_TIM_PATH", (m_dir / "tim").c_str(), 1);
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(recorder.Run([&] { return flash->SelectModule(c.module, nullptr); }), kFlashResultFailed);
        // The first description lacks TimType and the second lacks Flash_Addr, and each gives its
        // own error code and detail text.
        EXPECT_EQ(flash->GetLastError()->nError, c.error);
        EXPECT_NE(std::string(flash->GetLastError()->szMessage).find(c.detail), std::string::npos)
            << flash->GetLastError()->szMessage;
    }
}

TEST_F(ManagerTest, RequestsWithoutCallbackReturnTheirResult) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    // Without a callback, each request runs to the end and returns its result directly.
    flash->SetCallback(nullptr, 0);
    EXPECT_EQ(flash->ReadFlashInfo(), kFlashResultDone);
    int second = -1;
    EXPECT_EQ(flash->SelectModule("RUX402", &second), kFlashResultDone);
    // SelectModule writes 0 through its second argument here.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(flash->SafeErase(), kFlashResultDone);
    EXPECT_EQ(flash->SelectModule(nullptr, nullptr), kFlashResultDone);

    // Once a callback is attached again, the same request returns Pending and reports Done through
    // the recorder.
    recorder.Attach(flash);
    int before = recorder.Finished();
    EXPECT_EQ(flash->ReadFlashInfo(), kFlashResultPending);
    EXPECT_EQ(recorder.Wait(before), kFlashResultDone);
}

// The worker cannot serve a request it is asked for from inside its own
// operation without a callback: it must fail at once instead of waiting for itself.
TEST_F(ManagerTest, RequestFromTheWorkerItselfFailsInsteadOfWaiting) {
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    std::atomic<int> inner{-99};
    std::atomic<bool> done{false};
    // done.exchange runs first, so only the very first event is considered, and nothing happens if
    // it is not a message. The callback is removed for the inner request and restored afterwards.
    recorder.OnEvent([&](const Recorder::Event& e) {
        if (done.exchange(true) || e.kind != kFlashCbMessage) return;
        flash->SetCallback(nullptr, 0);
        inner = flash->ReadFlashInfo();
        recorder.Attach(flash);
    });
    EXPECT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    // The inner request, made on the worker inside its own operation, fails while the outer one
    // still finishes Done.
    EXPECT_EQ(inner.load(), kFlashResultFailed);
    EXPECT_EQ(flash->GetLastError()->nError, 7u);
}

}  // namespace fftest
