/*
 * Runs the ruxreg command-line tool as a child process against the per-test registry file that
 * RegistryFixture provides, then checks its exit code, its messages and what rux::RegistryStore
 * reads back afterwards. Across the tests the exit convention is 0 for success, 1 for a request
 * that could not be carried out, and 2 for a wrong command line. Several tests set up state
 * through RegistryStore, run the tool, and read the result back through the same store, so they
 * depend on the store seeing what the tool wrote to the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ToolRun.h"
#include "Registry.h"
#include "RegistryTestSupport.h"

namespace {

// The binary path is fixed at build time through RUX_BINARY_DIR; the returned ToolRun carries the
// exit code and both output streams.
ToolRun RuxReg(const std::vector<std::string>& args) { return RunTool(RUX_BINARY_DIR "/bin/ruxreg", args); }

const char* const kKey = "HKLM\\SOFTWARE\\Korvella\\Tool";

using RuxRegTool = RegistryFixture;

TEST_F(RuxRegTool, ExportDeleteImportRoundTrip) {
    // Each add uses a different value type. The last one sets the unnamed default value (/ve) of a
    // subkey whose root is spelled in its long form, so both root spellings go through the round
    // trip.
    const std::vector<std::vector<std::string>> adds = {
        {"add", kKey, "/v", "Path", "/t", "REG_SZ", "/d", "C:\\Program Files\\Korvella"},
        {"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "0x10"},
        {"add", kKey, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"},
        {"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\Tool\\Sub", "/ve", "/d", "default text"},
    };
    for (const auto& a : adds) {
        const ToolRun r = RuxReg(a);
        // a[3] labels a failing add; it is the value name for the first three and "/d" for the /ve
        // line.
        ASSERT_EQ(r.exit, 0) << a[3] << ": " << r.err;
    }
    const ToolRun query = RuxReg({"query", kKey, "/v", "Count"});
    EXPECT_EQ(query.exit, 0);
    // The query line shows name, type and data separated by four spaces, with the DWORD printed in
    // hex.
    EXPECT_NE(query.out.find("Count    REG_DWORD    0x10"), std::string::npos) << query.out;

    const std::string file = (m_dir / "tool.reg").string();
    ASSERT_EQ(RuxReg({"export", kKey, file}).exit, 0);
    // The first export created the file, so a second export to the same path must refuse.
    EXPECT_EQ(RuxReg({"export", kKey, file}).exit, 1);  // no overwrite without /y
    ASSERT_EQ(RuxReg({"delete", kKey, "/f"}).exit, 0);
    // delete /f removed the whole key, so even a query without /v now fails with 1.
    EXPECT_EQ(RuxReg({"query", kKey}).exit, 1);
    const ToolRun import = RuxReg({"import", file});
    ASSERT_EQ(import.exit, 0) << import.err;

    // Built after the import, the store reads what the import wrote. The key is named with HKLM
    // here and with no root at all for Sub; the test expects both forms to find their keys.
    rux::RegistryStore store;
    EXPECT_EQ(store.GetValue(kKey, "Path")->Text(), "C:\\Program Files\\Korvella");
    // "0x10" from the add comes back as 16, and "00ff10" comes back as the three bytes 0x00, 0xFF,
    // 0x10.
    EXPECT_EQ(*store.GetValue(kKey, "Count"), rux::RegValue::Dword("Count", 16));
    EXPECT_EQ(*store.GetValue(kKey, "Blob"), rux::RegValue::Binary("Blob", {0x00, 0xFF, 0x10}));
    EXPECT_EQ(store.GetValue("SOFTWARE\\Korvella\\Tool\\Sub", "")->Text(), "default text");
}

TEST_F(RuxRegTool, DwordDataIsDecimalOrHex) {
    const struct {
        const char* data;
        uint32_t value;
    } cases[] = {
        {"010", 10}, {"08", 8}, {"0x10", 16}, {"0X1f", 31}, {"4294967295", 0xFFFFFFFF}, {"0xffffffff", 0xFFFFFFFF},
    };
    // "010" must read as decimal 10 and "08" as 8, so a leading zero never means octal. Only a 0x
    // or 0X prefix switches to hex, and 2^32 - 1 is accepted in both spellings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // /f lets each case overwrite the N left behind by the case before it.
        const ToolRun r = RuxReg({"add", kKey, "/v", "N", "/t", "REG_DWORD", "/d", c.data, "/f"});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(*rux::RegistryStore().GetValue(kKey, "N"), rux::RegValue::Dword("N", c.value));
    }
}

TEST_F(RuxRegTool, SeedingNeverOverwritesTheUsersValue) {
    const struct {
        const char* existing;  // null: absent
        std::vector<std::string> flags;
        int exit;
        const char* after;
    } cases[] = {
        {"user", {"/missing"}, 0, "user"},
        {nullptr, {"/missing"}, 0, "seed"},
        {"user", {"--add-if-missing"}, 0, "user"},
        {"user", {}, 1, "user"},
        {"user", {"/f"}, 0, "seed"},
        {nullptr, {}, 0, "seed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing ? c.existing : "(absent)") + " " +
                     (c.flags.empty() ? "" : c.flags[0]));
        rux::RegistryStore store;
        // Deleting the key first makes each case start from its own "existing" state rather than
        // from the previous case's result.
        store.DeleteKey(kKey);
        if (c.existing) {
            ASSERT_TRUE(store.SetValue(kKey, rux::RegValue::String("Path", c.existing)));
        }
        std::vector<std::string> args = {"add", kKey, "/v", "Path", "/d", "seed"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // /missing and --add-if-missing both leave an existing value alone and create an absent
        // one. With no flag, an existing value makes the add fail with 1, while /f replaces it.
        EXPECT_EQ(RuxReg(args).exit, c.exit);
        // The store was built before the run and is read after it, so this expects GetValue to see
        // the tool's write.
        EXPECT_EQ(store.GetValue(kKey, "Path")->Text(), c.after);
    }
}

TEST_F(RuxRegTool, WrongUsageExits2AndTouchesNothing) {
    // "4294967296" is 2^32, one past the largest DWORD; "abc" has an odd number of hex digits and
    // "zz" has none; REG_QWORD is not an accepted type; and export without a file path is a usage
    // error.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"query"},
        {"add", kKey, "/bogus"},
        {"add", kKey, "/t", "REG_SZ", "/d", "x"},
        {"add", kKey, "/v", "N", "/t", "REG_DWORD", "/d", "-1"},
        {"add", kKey, "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", kKey, "/v", "N", "/t", "REG_DWORD", "/d", "12abc"},
        {"add", kKey, "/v", "N", "/t", "REG_BINARY", "/d", "abc"},
        {"add", kKey, "/v", "N", "/t", "REG_BINARY", "/d", "zz"},
        {"add", kKey, "/v", "N", "/t", "REG_QWORD", "/d", "1"},
        {"add", kKey, "/v"},
        {"export", kKey},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ToolRun r = RuxReg(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_FALSE(r.err.empty());
        // A refused command line must not even create the registry file.
        EXPECT_FALSE(std::filesystem::exists(RegistryPath()));
    }
    const ToolRun help = RuxReg({"--help"});
    EXPECT_EQ(help.exit, 0);
    // Help goes to standard output with exit 0, unlike the usage errors above.
    EXPECT_NE(help.out.find("ruxreg add KEY"), std::string::npos);
}

TEST_F(RuxRegTool, FailuresExit1WithAReason) {
    rux::RegistryStore store;
    ASSERT_TRUE(store.SetValue(kKey, rux::RegValue::String("Path", "kept")));
    // The empty file gives import an existing file with no content, which must still count as a
    // failure.
    std::ofstream(m_dir / "empty.reg").close();
    const std::vector<std::vector<std::string>> cases = {
        {"query", kKey, "/v", "Missing"},
        {"query", "HKLM\\SOFTWARE\\Nowhere"},
        {"delete", kKey, "/v", "Path"},  // a script must say /f
        {"delete", kKey, "/v", "Missing", "/f"},
        {"import", (m_dir / "no-such.reg").string()},
        {"import", (m_dir / "empty.reg").string()},  // used to report success
        {"export", "HKLM\\SOFTWARE\\Nowhere", (m_dir / "out.reg").string()},
    };
    for (const auto& args : cases) {
        // args.back() names the missing value, key or file, so each case is told apart in the
        // trace.
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolRun r = RuxReg(args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_FALSE(r.err.empty());
    }
    // None of the failing commands removed the value, including the delete that lacked /f.
    EXPECT_EQ(store.GetValue(kKey, "Path")->Text(), "kept");
}

// A name that would break the file is refused, and the registry stays usable.
TEST_F(RuxRegTool, NamesThatWouldBreakTheFileAreRefused) {
    rux::RegistryStore store;
    ASSERT_TRUE(store.SetValue(kKey, rux::RegValue::String("Path", "kept")));
    // The raw bytes are kept so each refusal can be checked to leave the file byte for byte the
    // same.
    const std::string before = ReadRegistryFile();
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"add", kKey, "/v", "bad\nname", "/d", "x"}, "control characters"},
        {{"add", std::string(kKey) + "\\evil]\n[HKEY_LOCAL_MACHINE\\Injected", "/f"}, "control characters"},
        {{"add", std::string(kKey) + "\\" + std::string(256, 'k')}, "255 characters"},
        {{"add", kKey, "/v", std::string(16384, 'v'), "/d", "x"}, "16383 characters"},
        {{"delete", "HKLM", "/f"}, "root key"},
    };
    // Key text holding "]\n[" would, written unchanged, close its section and open a new one. 256
    // k's exceed the 255-character limit on a key name, 16384 v's exceed the 16383 limit on a
    // value name, and HKLM alone is a root that may not be deleted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 60));
        const ToolRun r = RuxReg(c.args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadRegistryFile(), before);
    }
    // Data keeps any bytes: a line break in a text value is fine.
    EXPECT_EQ(RuxReg({"add", kKey, "/v", "Note", "/d", "two\nlines"}).exit, 0);
    EXPECT_EQ(store.GetValue(kKey, "Note")->Text(), "two\nlines");
    // A further add shows the file still parses after a value with a line break was stored.
    EXPECT_EQ(RuxReg({"add", kKey, "/v", "Later", "/d", "still writable"}).exit, 0);
}

// Each failure names its real cause, not a missing key.
TEST_F(RuxRegTool, ARegistryThatCannotBeReadSaysWhy) {
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"bad line",
         [&] { WriteRegistryFile("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\nnonsense\n"); },
         "line 4"},
        {"folder", [&] { std::filesystem::create_directory(RegistryPath()); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears either the file or the folder left by the previous case.
        std::filesystem::remove_all(RegistryPath());
        c.make();
        const ToolRun query = RuxReg({"query", kKey});
        EXPECT_EQ(query.exit, 1);
        // The reason must show up both on a read (query) and on a write (add). "Is a directory" is
        // the system's error text for the folder case.
        EXPECT_NE(query.err.find(c.says), std::string::npos) << query.err;
        const ToolRun add = RuxReg({"add", kKey, "/v", "V", "/d", "x"});
        EXPECT_EQ(add.exit, 1);
        EXPECT_NE(add.err.find(c.says), std::string::npos) << add.err;
        // Only a line that does not parse is something to fix in the file.
        EXPECT_EQ(add.err.find("fix that line") != std::string::npos, std::string(c.what) == "bad line") << add.err;
    }
    // Removes the folder that the last case left in place of the registry file.
    std::filesystem::remove_all(RegistryPath());
    // "/tmp" is spelled like an option; it is a folder all the same.
    for (const std::string& folder : {m_dir.string(), std::string("/tmp")}) {
        // Importing a folder fails with 1 and the system's folder error text, even when the path
        // starts with a slash.
        const ToolRun import = RuxReg({"import", folder});
        EXPECT_EQ(import.exit, 1);
        EXPECT_NE(import.err.find("Is a directory"), std::string::npos) << import.err;
    }
}

}  // namespace
