/*
 * Tests the board store m_cfg that CfgFixture provides over a registry file. The store holds a
 * board count and, for each board, its type, name, modules ("TIM"), processors with their CCS
 * values, and a JTAG master. Calls return 0 on success and 1 for a missing board or value, and
 * processor calls return 2 for a processor index out of range. The tests read keys through
 * CRegEdit to check the registry layout and compare the registry file's bytes to show when nothing
 * was written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CfgFixture.h"
#include "RegEdit.h"

namespace {

using Store = CfgFixture;

// With no boards, every board call returns 1; GetMaster gives -1 and ClearAll succeeds with
// nothing to clear.
TEST_F(Store, EmptyRegistryHasNoBoardsAndRefusesEveryBoardOperation) {
    uint32_t count = 99;
    // The count is written even when it is zero, so the 99 is replaced.
    EXPECT_EQ(m_cfg.GetBoardCount(&count), 0);
    EXPECT_EQ(count, 0u);

    char buffer[64];
    uint32_t size = sizeof buffer, n = 0;
    int32_t type = 0;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> operations = {
        {"ClearBoard", [&] { return m_cfg.ClearBoard(0, true); }},
        {"SetBoardType", [&] { return m_cfg.SetBoardType(0, 3); }},
        {"GetBoardType", [&] { return m_cfg.GetBoardType(0, &type); }},
        {"SetBoardName", [&] { return m_cfg.SetBoardName(0, "x"); }},
        {"GetBoardName", [&] { return m_cfg.GetBoardName(0, buffer, &size); }},
        {"AddTim", [&] { return m_cfg.AddTim(0, "x", 1); }},
        {"GetTimCount", [&] { return m_cfg.GetTimCount(0, &n); }},
        {"GetProcCount", [&] { return m_cfg.GetProcCount(0, &n); }},
        {"SetProcName", [&] { return m_cfg.SetProcName(0, 0, "x"); }},
        {"GetProcCcsType", [&] { return m_cfg.GetProcCcsType(0, 0, buffer, &size); }},
        {"GetTimName", [&] { return m_cfg.GetTimName(0, 0, buffer, &size); }},
        {"SetMaster", [&] { return m_cfg.SetMaster(0, 1); }},
    };
    for (const auto& [name, call] : operations) EXPECT_EQ(call(), 1) << name;
    EXPECT_EQ(m_cfg.GetMaster(0), -1);
    EXPECT_EQ(m_cfg.ClearAll(true), 0);
}

TEST_F(Store, ValuesLiveUnderTheRootWithDecimalIndices) {
    EnterTwoBoardSystem();
    // The count and the types sit under "Boards" as Count and TypeN; each board's own values sit
    // under "BoardN".
    CRegEdit boards(rux::cfg::kCfgRoot, "Boards");
    uint32_t value = 0;
    EXPECT_EQ(boards.ReadDword("Count", &value), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(boards.ReadDword("Type0", &value), 0);
    EXPECT_EQ(value, 7u);
    CRegEdit board1(rux::cfg::kCfgRoot, "Board1");
    std::string text;
    EXPECT_EQ(board1.ReadString("TIM0", &text), 0);
    EXPECT_EQ(text, "TIM-B");
    EXPECT_EQ(board1.ReadString("PROCCCSDRIVER0", &text), 0);
    EXPECT_EQ(text, "RUX510.DVR");
    EXPECT_EQ(board1.ReadDword("Master", &value), 0);
    EXPECT_EQ(value, 0u);
    // Only board 1's Master key is read here; board 0 has no master and reads back as -1.
    EXPECT_EQ(m_cfg.GetMaster(0), -1);
    EXPECT_EQ(m_cfg.GetMaster(1), 0);
}

TEST_F(Store, TextGettersFollowTheSizeRules) {
    // One board: module 0 has no name and one processor named DSP, and module 1, "TIM-X", has no
    // processors.
    m_cfg.SetBoardCount(1);
    m_cfg.AddTim(0, "", 1);
    m_cfg.AddTim(0, "TIM-X", 0);
    m_cfg.SetProcName(0, 0, "DSP");

    struct Case {
        const char* what;
        std::function<int32_t(char*, uint32_t*)> get;
        uint32_t size;
        int32_t result;
        uint32_t sizeAfter;
        const char* text;  // null: buffer not checked
    };
    // The size includes the terminating zero, so "DSP" needs 4; a buffer that is too small returns
    // 1, sets the needed size and copies nothing, and a missing value returns 1 and leaves the
    // size alone. A module without a name still returns 0 and copies "" with size 1, and a bad
    // module index returns 1, not 2.
    const std::vector<Case> cases = {
        {"board name missing", [&](char* b, uint32_t* s) { return m_cfg.GetBoardName(0, b, s); }, 50, 1, 50, nullptr},
        {"processor name fits", [&](char* b, uint32_t* s) { return m_cfg.GetProcName(0, 0, b, s); }, 4, 0, 4, "DSP"},
        {"processor name one short", [&](char* b, uint32_t* s) { return m_cfg.GetProcName(0, 0, b, s); }, 3, 1, 4, nullptr},
        {"driver missing", [&](char* b, uint32_t* s) { return m_cfg.GetProcCcsDriver(0, 0, b, s); }, 50, 1, 50, nullptr},
        {"bad processor", [&](char* b, uint32_t* s) { return m_cfg.GetProcName(0, 1, b, s); }, 50, 2, 50, nullptr},
        {"module without a name", [&](char* b, uint32_t* s) { return m_cfg.GetTimName(0, 0, b, s); }, 50, 0, 1, ""},
        {"module name fits", [&](char* b, uint32_t* s) { return m_cfg.GetTimName(0, 1, b, s); }, 6, 0, 6, "TIM-X"},
        {"module name one short", [&](char* b, uint32_t* s) { return m_cfg.GetTimName(0, 1, b, s); }, 5, 1, 6, nullptr},
        {"bad module", [&](char* b, uint32_t* s) { return m_cfg.GetTimName(0, 2, b, s); }, 50, 1, 50, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The buffer is filled with '#', so an untouched buffer can be told apart from a copy.
        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = c.size;
        EXPECT_EQ(c.get(buffer, &size), c.result) << c.what;
        EXPECT_EQ(size, c.sizeAfter) << c.what;
        if (c.text) EXPECT_STREQ(buffer, c.text) << c.what;
        else EXPECT_EQ(buffer[0], '#') << c.what << ": nothing copied";
    }
}

TEST_F(Store, ProcessorSettersCheckBoardThenProcessor) {
    EnterTwoBoardSystem();
    using Setter = int32_t (IFCfg::*)(uint32_t, uint32_t, const char*);
    for (Setter set : {&IFCfg::SetProcName, &IFCfg::SetProcCcsDriver, &IFCfg::SetProcCcsInternal, &IFCfg::SetProcCcsType}) {
        // Board 2 does not exist, so the call returns 1 before the processor is looked at; board 1
        // has only processor 0, so index 1 returns 2.
        EXPECT_EQ((m_cfg.*set)(2, 0, "x"), 1);
        EXPECT_EQ((m_cfg.*set)(1, 1, "x"), 2);
        EXPECT_EQ((m_cfg.*set)(1, 0, "x"), 0);
    }
    EXPECT_EQ(ProcText(&IFCfg::GetProcCcsInternal, 1, 0), "x");
}

TEST_F(Store, ClearBoardKeepsOrDropsNameAndMaster) {
    struct Case {
        bool full;
        const char* name;
        int32_t master;
    };
    // A partial clear empties the modules and processors but keeps the name and master; a full
    // clear also drops them, and the name then reads back as "<1>".
    for (const Case c : {Case{false, "Beta", 0}, Case{true, "<1>", -1}}) {
        EnterTwoBoardSystem();
        EXPECT_EQ(m_cfg.ClearBoard(1, c.full), 0);
        uint32_t modules = 9, processors = 9;
        m_cfg.GetTimCount(1, &modules);
        m_cfg.GetProcCount(1, &processors);
        EXPECT_EQ(modules, 0u) << c.full;
        EXPECT_EQ(processors, 0u) << c.full;
        EXPECT_EQ(BoardName(1), c.name) << c.full;
        EXPECT_EQ(m_cfg.GetMaster(1), c.master) << c.full;
        EXPECT_EQ(BoardName(0), "Alpha") << "the other board is left alone";
    }
}

TEST_F(Store, AddTimBlanksProcessorNamesOnlyForAnotherModule) {
    struct Case {
        const char* module;
        const char* name0;
        const char* name1;
    };
    // After a partial clear the processor names are still there; adding the same module name keeps
    // them, and any other name, even one that differs only in case, blanks them.
    for (const Case c : {Case{"TIM-A", "DSP_A0", "DSP_A1"}, Case{"TIM-Z", "<1>", "<1>"}, Case{"tim-a", "<1>", "<1>"}}) {
        EnterTwoBoardSystem();
        m_cfg.ClearBoard(0, false);
        EXPECT_EQ(m_cfg.AddTim(0, c.module, 2), 0);
        EXPECT_EQ(TimName(0, 0), c.module);
        EXPECT_EQ(ProcText(&IFCfg::GetProcName, 0, 0), c.name0) << c.module;
        EXPECT_EQ(ProcText(&IFCfg::GetProcName, 0, 1), c.name1) << c.module;
        // The CCS values are never blanked.
        EXPECT_EQ(ProcText(&IFCfg::GetProcCcsType, 0, 1), "TMS320C6701") << c.module;
    }
}

TEST_F(Store, ClearAllInFullLeavesNoBoards) {
    EnterTwoBoardSystem();
    // A partial clear keeps the boards and their names; only a full clear brings the count to 0.
    EXPECT_EQ(m_cfg.ClearAll(false), 0);
    uint32_t count = 0;
    m_cfg.GetBoardCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(BoardName(1), "Beta");
    EXPECT_EQ(m_cfg.ClearAll(true), 0);
    m_cfg.GetBoardCount(&count);
    EXPECT_EQ(count, 0u);
}

TEST_F(Store, ReadOnlyRegistryReadsButChangesNothing) {
    EnterTwoBoardSystem();
    LockRegistry();
    const std::string before = ReadFileBytes(RegistryPath());
    // With the registry locked, setters still return 0 but change nothing, neither what is read
    // back nor the file's bytes.
    EXPECT_EQ(m_cfg.SetBoardName(0, "Gamma"), 0);
    EXPECT_EQ(m_cfg.AddTim(0, "TIM-Z", 3), 0);
    EXPECT_EQ(m_cfg.ClearAll(true), 0);
    EXPECT_EQ(BoardName(0), "Alpha");
    EXPECT_EQ(ReadFileBytes(RegistryPath()), before);
}

}  // namespace
