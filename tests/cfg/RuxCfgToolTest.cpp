/*
 * Runs the ruxcfg binary as a separate process through RunTool and checks its exit status,
 * standard output and standard error. Each call is a new process, so steps share state only
 * through the stored configuration and files in the test's folder. The tests cover entering a
 * board system, JSON listing, saving, clearing and restoring, writing and checking the setup,
 * wrong usage (exit 2), failed operations (exit 1) and a bad setup state file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolRun.h"
#include "SetupFixture.h"

namespace {

ToolRun RuxCfg(const std::vector<std::string>& args) { return RunTool(RUX_BINARY_DIR "/bin/ruxcfg", args); }

using Tool = SetupFixture;

TEST_F(Tool, EntersListsSavesAndRestoresABoardSystem) {
    // The 5 reappears as the board's number in the setup listing below.
    WriteBench({{2, 5}});
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"set-count", "1"},
             {"board", "0", "--name", "Rack \"A\"", "--type", "0x10", "--master", "none"},
             {"add-tim", "0", "TIM-A", "--processors", "1"},
             {"processor", "0", "0", "--name", "DSP0", "--driver", "rux510.dvr", "--internal", "CPU_0", "--type", "TMS320C6701"}}) {
        const ToolRun r = RuxCfg(step);
        EXPECT_EQ(r.exit, 0) << step[0] << ": " << r.err;
    }
    const std::string json =
        "{\"boards\":[{\"index\":0,\"name\":\"Rack \\\"A\\\"\",\"type\":16,\"master\":-1,\"modules\":[\"TIM-A\"],"
        "\"processors\":[{\"name\":\"DSP0\",\"driver\":\"rux510.dvr\",\"internal\":\"CPU_0\",\"type\":\"TMS320C6701\"}]}]}\n";
    EXPECT_EQ(RuxCfg({"list", "--json"}).out, json);

    const std::string stack = File("rack.stk").string();
    // The JSON after restoring must equal the JSON before saving, with a list that is empty in
    // between.
    EXPECT_EQ(RuxCfg({"save", stack}).exit, 0);
    EXPECT_EQ(RuxCfg({"clear", "--full"}).exit, 0);
    EXPECT_EQ(RuxCfg({"list"}).out, "No boards stored.\n");
    EXPECT_EQ(RuxCfg({"restore", stack}).exit, 0);
    EXPECT_EQ(RuxCfg({"list", "--json"}).out, json);

    // Check fails with exit 1 until a setup is written and fails again after a processor type
    // changes.
    EXPECT_EQ(RuxCfg({"setup", "check"}).exit, 1);
    const ToolRun write = RuxCfg({"setup", "write"});
    EXPECT_EQ(write.exit, 0) << write.err;
    EXPECT_EQ(RuxCfg({"setup", "check"}).exit, 0);
    EXPECT_NE(RuxCfg({"setup", "show", "--json"}).out.find("\"name\":\"Rack \\\"A\\\"\",\"number\":5"), std::string::npos);
    RuxCfg({"processor", "0", "0", "--type", "TMS320C6201"});
    EXPECT_EQ(RuxCfg({"setup", "check"}).exit, 1);
}

TEST_F(Tool, FailuresAndWrongUsageHaveTheirExitStatus) {
    RuxCfg({"set-count", "1"});
    WriteFileBytes(File("bad.stk"), "12345");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    };
    // Exit 2 marks usage found wrong before the store is touched; exit 1 marks an operation that
    // failed, and failed restores add that the stored boards are unchanged.
    const std::vector<Case> cases = {
        {{}, 2, "ruxcfg: no command given\n"},
        {{"frob"}, 2, "ruxcfg: unknown command 'frob'\n"},
        {{"board", "x"}, 2, "ruxcfg: invalid board index 'x'\n"},
        {{"list", "--yaml"}, 2, "ruxcfg: unknown option --yaml for list\n"},
        {{"board", "3", "--name", "y"}, 1, "ruxcfg: no board 3 (the store has 1)\n"},
        {{"processor", "0", "0", "--name", "y"}, 1, "ruxcfg: board 0 has no processor 0 (it has 0)\n"},
        {{"restore", File("bad.stk").string()}, 1, "Stack file to small (the stored boards are unchanged)\n"},
        {{"save", File("no/folder.stk").string()}, 1, "File was not created\n"},
        {{"restore", File("").string()}, 1, "Not a file (a folder or a device) (the stored boards are unchanged)\n"},
        // Checked whole before anything is written: the name stays as it was.
        {{"board", "0", "--name", "NEW", "--type", "abc"}, 2, "ruxcfg: invalid board type 'abc'\n"},
        {{"board", "0", "--name", " padded "}, 2, "ruxcfg: board name ' padded ' starts or ends with a blank\n"},
        {{"board", "0", "--name", "NEW", "--master", "0"}, 1, "a board is not its own master\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = RuxCfg(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // No failure writes anything to standard output.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Board 0 still has an empty name and type 0, so none of the refused commands changed it.
    EXPECT_NE(RuxCfg({"list", "--json"}).out.find("{\"index\":0,\"name\":\"\",\"type\":0,\"master\":-1,"),
              std::string::npos);
    ASSERT_EQ(RuxCfg({"set-count", "2"}).exit, 0);
    ASSERT_EQ(RuxCfg({"board", "1", "--master", "0"}).exit, 0);
    // Board 1 already has board 0 as its master, so making board 1 master of board 0 would form a
    // cycle and is refused.
    const ToolRun cycle = RuxCfg({"board", "0", "--master", "1"});
    EXPECT_EQ(cycle.exit, 1);
    EXPECT_EQ(cycle.err, "ruxcfg: board 0 cannot have board 1 as its JTAG master: the masters would form a cycle\n");
    EXPECT_EQ(RuxCfg({"--help"}).exit, 0);
    EXPECT_EQ(RuxCfg({"--version"}).out.rfind("ruxcfg ", 0), 0u);

    // With the registry read-only, any command that writes fails with exit 1.
    LockRegistry();
    const ToolRun r = RuxCfg({"set-count", "3"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

TEST_F(Tool, SetupFailureNamesTheBadStateFileAndKeepsIt) {
    WriteBench({{2, 5}});
    RuxCfg({"set-count", "1"});
    // The state file breaks at its second line; setup write must name the file and the line and
    // leave the file as it was.
    WriteFileBytes(File("ccs-setup.txt"), "[board 0]\nname\n");
    const ToolRun r = RuxCfg({"setup", "write"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("CCS setup error (0x70004): " + File("ccs-setup.txt").string() + ": line 2:"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(File("ccs-setup.txt")), "[board 0]\nname\n");
}

}  // namespace
