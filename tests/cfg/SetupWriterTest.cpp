/*
 * Tests the setup writer CCfgCCS against the fixture's bench and setup server. Most tests enter
 * the three-board chain into the store, open a writer and call WriteSetup. They then look at the
 * result through a fresh CCSSetup connection (ServerBoards) and through the wizard files in
 * TI_DIR. CheckSetup is expected to tell whether the server still matches the store. Errors go
 * through Raised, which turns a thrown RUXExc into "code: message", and a refused write must leave
 * the server's state file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CfgCCS.h"
#include "SetupFixture.h"
#include "SetupPaths.h"

namespace {

using SetupWriter = SetupFixture;

// The writer gets Notified with 42, the one value Notified counts, and is opened before it is
// returned.
std::unique_ptr<CCfgCCS> OpenWriter() {
    auto writer = std::make_unique<CCfgCCS>(&SetupFixture::Notified, 42);
    writer->Open();
    return writer;
}

// The setup server's boards as "name #number: proc/type proc/type ..." lines.
std::string ServerBoards() {
    // A separate connection with no callback shows what the server holds, independent of the
    // writer's own connection.
    CCSSetup setup(nullptr, 0);
    setup.Open();
    CCBoards boards;
    setup.Boards(boards);
    std::string text;
    // Boards and processors are listed in server order: "name #number:" and then " name/type" for
    // each processor.
    for (int32_t i = 0; i < boards.Count(); ++i) {
        CCBoard board;
        boards.Item(i, board);
        text += board.Name() + " #" + std::to_string(board.Number()) + ":";
        CCProcessors procs;
        board.Processors(procs);
        for (int32_t p = 0; p < procs.Count(); ++p) {
            CCProcessor proc;
            procs.Item(p, proc);
            text += " " + proc.Name() + "/" + proc.Type();
        }
        text += "\n";
    }
    return text;
}

TEST(WizardDirectory, TakesTheLastNonEmptyElementOfTiDir) {
    struct Case {
        const char* tiDir;
        const char* folder;
    };
    // A single element comes back as it is; a trailing ";" is skipped, so "/a;/b;" gives "/b";
    // "/a;;" and "" give an empty folder.
    for (const Case c : {Case{"/a", "/a"}, Case{"/a;/b", "/b"}, Case{"/a;/b;", "/b"}, Case{"/a;/b;/c", "/c"},
                         Case{"/a;;", ""}, Case{"", ""}})
        EXPECT_EQ(rux::cfg::WizardDirectory(c.tiDir), c.folder) << c.tiDir;
}

TEST_F(SetupWriter, WritesBoardsProcessorsAndWizardFiles) {
    EnterChainSystem();
    auto writer = OpenWriter();
    EXPECT_EQ(SetupWriter::Raised([&] { writer->WriteSetup(); }), "0: none");

    // Beta gets no board of its own: its processor DSP_B0 is added to Alpha's board after Alpha's
    // two processors.
    EXPECT_EQ(ServerBoards(),
              "Alpha #5: DSP_A0/TMS320C6701 DSP_A1/TMS320C6701 DSP_B0/TMS320C6201\n"
              "Gamma #7: DSP_C0/TMS320C6201\n");
    // Driver library by chain role and carrier type; slave lines go on numbering the master's chain.
    EXPECT_EQ(Wizard(0), Lines({";CFG-2.0", "[POD_DRVR] 'rux520off20.dll'", "\"cpu_0\"   CPU_A0", "\"cpu_1\"   CPU_A1"}));
    // Beta's processor is numbered cpu_2 because Alpha's chain has already used cpu_0 and cpu_1.
    EXPECT_EQ(Wizard(1), Lines({";CFG-2.0", "[POD_DRVR] 'rux510on20.dll'", "\"cpu_2\"   CPU_B0"}));
    EXPECT_EQ(Wizard(2), Lines({";CFG-2.0", "[POD_DRVR] 'rux520on20.dll'", "\"cpu_0\"   CPU_C0"}));
    EXPECT_GT(s_notifications, 0) << "the server's notifications reach the caller";

    CCSSetup setup(nullptr, 0);
    setup.Open();
    CCBoards boards;
    setup.Boards(boards);
    CCBoard alpha;
    boards.Item(0, alpha);
    ccs::ComPtr<ccs::IBoard> raw(alpha.GetInterface());
    raw->AddRef();
    std::string config;
    int32_t result = 0;
    // The server's configuration file for Alpha is board 0's wizard file in TI_DIR.
    raw->ConfigFile(&config, &result);
    EXPECT_EQ(config, TiDir() + "/Wizard0.dat");
}

TEST_F(SetupWriter, CheckSetupFollowsTheStore) {
    EnterChainSystem();
    auto writer = OpenWriter();
    // The server holds nothing before the first WriteSetup, so the check fails.
    EXPECT_FALSE(writer->CheckSetup()) << "nothing written yet";
    writer->WriteSetup();
    EXPECT_TRUE(writer->CheckSetup());

    struct Change {
        const char* what;
        std::function<void(CCfg&)> apply;
    };
    const std::vector<Change> changes = {
        {"slave processor renamed", [](CCfg& c) { c.SetProcName(1, 0, "DSP_X"); }},
        {"processor type changed", [](CCfg& c) { c.SetProcCcsType(0, 1, "TMS320C6201"); }},
        {"slave leaves the chain", [](CCfg& c) { c.SetMaster(1, -1); }},
        {"processor added", [](CCfg& c) { c.AddTim(2, "TIM-D", 1); }},
    };
    // Each change starts from a setup that was just written and matches, so a failed check
    // afterwards comes from that one change.
    for (const Change& c : changes) {
        EnterChainSystem();
        writer->WriteSetup();
        ASSERT_TRUE(writer->CheckSetup()) << c.what;
        // Only the store is changed and the server is not rewritten, so CheckSetup has to notice
        // the difference.
        c.apply(m_cfg);
        EXPECT_FALSE(writer->CheckSetup()) << c.what;
    }
}

TEST_F(SetupWriter, UnnamedProcessorsAreNamedByChainPositionAndStillMatch) {
    EnterChainSystem();
    // Blank names reach the server as "CPU_" plus the chain position (1 for A1, 2 for B0), and
    // CheckSetup still treats them as matching.
    m_cfg.SetProcName(0, 1, "");
    m_cfg.SetProcName(1, 0, "");
    auto writer = OpenWriter();
    writer->WriteSetup();
    EXPECT_EQ(ServerBoards(),
              "Alpha #5: DSP_A0/TMS320C6701 CPU_1/TMS320C6701 CPU_2/TMS320C6201\n"
              "Gamma #7: DSP_C0/TMS320C6201\n");
    EXPECT_TRUE(writer->CheckSetup());
}

TEST_F(SetupWriter, ProcessorOfAnUnknownTypeIsLeftOut) {
    EnterChainSystem();
    // The unknown type drops only that processor, with no error; the numbering closes up, so
    // DSP_B0 becomes cpu_1 instead of cpu_2.
    m_cfg.SetProcCcsType(0, 1, "TMS320C9999");
    auto writer = OpenWriter();
    EXPECT_EQ(SetupWriter::Raised([&] { writer->WriteSetup(); }), "0: none");
    EXPECT_EQ(ServerBoards(),
              "Alpha #5: DSP_A0/TMS320C6701 DSP_B0/TMS320C6201\n"
              "Gamma #7: DSP_C0/TMS320C6201\n");
    EXPECT_EQ(Wizard(0), Lines({";CFG-2.0", "[POD_DRVR] 'rux520off20.dll'", "\"cpu_0\"   CPU_A0"}));
    EXPECT_EQ(Wizard(1), Lines({";CFG-2.0", "[POD_DRVR] 'rux510on20.dll'", "\"cpu_1\"   CPU_B0"}));
}

TEST_F(SetupWriter, BoardWithoutProcessorsGetsNoWizardFileAndNoSetupBoard) {
    EnterChainSystem();
    // A fully cleared Gamma has no processors, so it gets no Wizard2.dat and no server board, and
    // the check still agrees.
    m_cfg.ClearBoard(2, true);
    auto writer = OpenWriter();
    EXPECT_EQ(SetupWriter::Raised([&] { writer->WriteSetup(); }), "0: none");
    EXPECT_EQ(Wizard(2), "<none>");
    EXPECT_EQ(ServerBoards(), "Alpha #5: DSP_A0/TMS320C6701 DSP_A1/TMS320C6701 DSP_B0/TMS320C6201\n");
    EXPECT_TRUE(writer->CheckSetup());
}

TEST_F(SetupWriter, BadInputIsRefusedWithItsError) {
    struct Case {
        const char* what;
        std::function<void(SetupWriter&)> setUp;
        const char* error;
    };
    // Each case breaks one input; with TI_DIR unset or empty the writer refuses even though the
    // driver can be found through Korvella, and a path that climbs out of the drivers folder is
    // refused even when it names an existing file.
    const std::vector<Case> cases = {
        {"TI_DIR unset", [](SetupWriter& t) { t.DriversBesideUs(); unsetenv("TI_DIR"); },
         "0x70005: There was an error while creating the CCS configuration file"},
        {"TI_DIR empty", [](SetupWriter& t) { t.DriversBesideUs(); setenv("TI_DIR", "", 1); },
         "0x70005: There was an error while creating the CCS configuration file"},
        {"driver found nowhere", [](SetupWriter& t) { t.m_cfg.SetProcCcsDriver(2, 0, "rux999.dvr"); },
         "0x70005: Cannot find the file\nrux999.dvr"},
        {"driver outside the driver folders", [](SetupWriter& t) { t.m_cfg.SetProcCcsDriver(2, 0, "../drivers/rux510.dvr"); },
         "0x70005: Cannot find the file\n../drivers/rux510.dvr"},
        {"slave processor without a driver", [](SetupWriter& t) { t.m_cfg.SetProcCcsDriver(1, 0, ""); },
         "0x70005: No driver specified"},
        {"slave with another driver", [](SetupWriter& t) { t.m_cfg.SetProcCcsDriver(1, 0, "rux511.dvr"); },
         "0x70003: The processors on one of the boards don't have the same driver type"},
        {"stand-alone board without a driver", [](SetupWriter& t) { t.m_cfg.SetProcCcsDriver(2, 0, ""); },
         "0x70005: No driver specified"},
        {"driver description unreadable", [](SetupWriter& t) { WriteFileBytes(t.File("ti/drivers/rux510.dvr"), "MZ\x90"); },
         "0x70004: CCS setup error"},
        {"server state file damaged", [](SetupWriter& t) { WriteFileBytes(t.File("ccs-setup.txt"), "[board 0]\nname\n"); },
         "0x70004: CCS setup error"},
        // Such boards belong to no chain: left out without a word, the setup would look right.
        {"board its own master", [](SetupWriter& t) { t.m_cfg.SetMaster(1, 1); },
         "0x70006: Board 1 is its own JTAG master"},
        {"masters in a cycle", [](SetupWriter& t) { t.m_cfg.SetMaster(0, 1); },
         "0x70006: The JTAG masters of board 0 form a cycle"},
    };
    for (const Case& c : cases) {
        // Every case rebuilds the chain, TI_DIR, the driver file and Korvella and removes the
        // state file, so damage from one case cannot reach the next.
        EnterChainSystem();
        unsetenv("Korvella");
        setenv("TI_DIR", TiDir().c_str(), 1);
        WriteDriver("rux510.dvr", {"TMS320C6201", "TMS320C6701"});
        std::filesystem::remove(File("ccs-setup.txt"));
        c.setUp(*this);
        // The state is read after setUp, so a case that damages the state file is compared with
        // its own damaged bytes.
        const std::string stateBefore = ReadFileBytes(File("ccs-setup.txt"));
        auto writer = OpenWriter();
        EXPECT_EQ(SetupWriter::Raised([&] { writer->WriteSetup(); }), c.error) << c.what;
        EXPECT_EQ(ReadFileBytes(File("ccs-setup.txt")), stateBefore) << c.what << ": the saved setup is kept";
    }
    // Some cases set Korvella and TearDown does not unset it, so it is cleared here.
    unsetenv("Korvella");
}

TEST_F(SetupWriter, DriverFilesAreFoundInTiDirThenBesideUs) {
    const std::string name = "find.dvr";
    struct Case {
        const char* what;
        std::string tiDir;
        std::string korvella;
        std::string placed;  // where the file is put
    };
    const std::string a = File("a").string(), b = File("b").string(), k = File("k").string();
    const std::vector<Case> cases = {
        {"second TI_DIR element", a + ";" + b, "", b + "/drivers/"},
        {"first TI_DIR element wins", a + ";" + b, "", a + "/drivers/"},
        {"Korvella's special drivers", a, k, k + "/Wizard/SpecialCCSDrivers/"},
    };
    // All three folders are removed first, so only the file placed by the current case exists.
    for (const Case& c : cases) {
        std::filesystem::remove_all(a);
        std::filesystem::remove_all(b);
        std::filesystem::remove_all(k);
        std::filesystem::create_directories(c.placed);
        WriteFileBytes(c.placed + name, "[processor types]\ntype = X\n");
        setenv("TI_DIR", c.tiDir.c_str(), 1);
        setenv("Korvella", c.korvella.c_str(), 1);
        // The result is the full path: TI_DIR elements with "/drivers/" appended, or $Korvella
        // with "/Wizard/SpecialCCSDrivers/".
        EXPECT_EQ(rux::cfg::LocateDriverFile(name), c.placed + name) << c.what;
    }
    unsetenv("Korvella");
    // A driver that is found nowhere gives an empty path.
    EXPECT_EQ(rux::cfg::LocateDriverFile("missing.dvr"), "");
}

TEST_F(SetupWriter, OpeningWithAnotherNumberOfBoardsResetsTheStoreAfterKeepingACopy) {
    EnterChainSystem();
    // The bench now has two carriers while the store still holds three boards.
    WriteBench({{2, 5}, {16, 6}});
    {
        // Opening the writer is enough; it goes out of scope right away, and the store is then
        // reset to two empty boards.
        auto writer = OpenWriter();
    }
    uint32_t count = 0;
    m_cfg.GetBoardCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(BoardName(0), "<1>");
    uint32_t procs = 9;
    m_cfg.GetProcCount(0, &procs);
    EXPECT_EQ(procs, 0u);

    // Before the reset, the store was saved as a stack file; loading it brings back all three
    // boards and their names.
    const std::string backup = File("ruxcfg-before-reset.stk").string();
    ASSERT_TRUE(std::filesystem::exists(backup));
    m_cfg.LoadStack(backup.c_str());
    m_cfg.GetBoardCount(&count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(BoardName(2), "Gamma");
}

TEST_F(SetupWriter, InvokeSetupBringsInTheSavedConfiguration) {
    EnterChainSystem();
    // One writer holds the setup as it was when it opened it (nothing saved yet) ...
    auto reader = OpenWriter();
    // Nothing is saved yet, so InvokeSetup returns 0; once Alpha and Gamma are saved it should
    // return 2.
    ASSERT_EQ(reader->InvokeSetup(), 0);
    // ... while another program saves the chain's two boards.
    auto writer = OpenWriter();
    writer->WriteSetup();
    ASSERT_EQ(ServerBoards(),
              "Alpha #5: DSP_A0/TMS320C6701 DSP_A1/TMS320C6701 DSP_B0/TMS320C6201\n"
              "Gamma #7: DSP_C0/TMS320C6201\n");
    EXPECT_EQ(reader->InvokeSetup(), 2) << "the saved setup is read again, not the copy held since opening";
}

}  // namespace
