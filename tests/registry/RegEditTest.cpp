/*
 * Checks the registry editor's result codes against a registry file that the fixture seeds or
 * edits: 0 for success, 4 when the key or value is missing, 5 when the value has another kind, 1
 * when the registry cannot be written and 3 when the file refuses a write. Each test prepares the
 * file through the fixture's helpers before opening an editor on a subkey of kRoot. Writes made by
 * one editor are expected to be read back by a fresh one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "RegEdit.h"
#include "Registry.h"
#include "RegistryTestSupport.h"

namespace {

// All keys in these tests live under this root; the subkey is passed to CRegEdit separately.
const char* const kRoot = "SOFTWARE\\Korvella\\RUX8002";

// A DWORD, a string, one-byte and two-byte binaries, a hex(4) value with only three bytes and a
// hex(2) expandable string, so that each reader meets a value of the wrong kind.
const char* const kSeed =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFlashUtil]\n"
    "\"Dword\"=dword:0000002a\n"
    "\"Text\"=\"hello\"\n"
    "\"Flag1\"=hex:01\n"
    "\"Flag0\"=hex:00\n"
    "\"Flag2\"=hex:01,00\n"
    "\"Short\"=hex(4):01,02,03\n"
    "\"Expand\"=hex(2):41,00,00,00\n\n";

using RegEditTest = RegistryFixture;

// Lookup ignores case ("DWORD" finds "Dword"); ReadDword takes only a full dword, so the
// three-byte hex(4) gives 5, ReadFlag takes only a one-byte binary, so the two-byte Flag2 gives 5,
// and ReadString refuses the expandable string.
TEST_F(RegEditTest, ResultCodesFollowTheValueKind) {
    WriteRegistryFile(kSeed);
    CRegEdit reg(kRoot, "RuxFlashUtil");
    ASSERT_TRUE(reg.IsOpen());
    enum Op { Dword, Flag, String };
    const struct {
        Op op;
        const char* name;
        int code;
        uint32_t dword;
        bool flag;
        const char* text;
    } cases[] = {
        {Dword, "Dword", 0, 42, false, ""},
        {Dword, "DWORD", 0, 42, false, ""},
        {Dword, "Text", 5, 0, false, ""},
        {Dword, "Flag1", 5, 0, false, ""},
        {Dword, "Short", 5, 0, false, ""},
        {Dword, "Missing", 4, 0, false, ""},
        {Flag, "Flag1", 0, 0, true, ""},
        {Flag, "Flag0", 0, 0, false, ""},
        {Flag, "Flag2", 5, 0, false, ""},
        {Flag, "Dword", 5, 0, false, ""},
        {Flag, "Missing", 4, 0, false, ""},
        {String, "Text", 0, 0, false, "hello"},
        {String, "Dword", 5, 0, false, ""},
        {String, "Expand", 5, 0, false, ""},
        {String, "Missing", 4, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(c.op));
        if (c.op == Dword) {
            // The output starts at a value no case expects and is compared only on code 0.
            uint32_t v = 0xDEADBEEF;
            EXPECT_EQ(reg.ReadDword(c.name, &v), c.code);
            if (c.code == 0) {
                EXPECT_EQ(v, c.dword);
            }
        } else if (c.op == Flag) {
            bool v = !c.flag;
            EXPECT_EQ(reg.ReadFlag(c.name, &v), c.code);
            if (c.code == 0) {
                EXPECT_EQ(v, c.flag);
            }
        } else {
            std::string v = "unchanged";
            EXPECT_EQ(reg.ReadString(c.name, &v), c.code);
            if (c.code == 0) {
                EXPECT_EQ(v, c.text);
            }
        }
    }
}

// Opening a missing subkey creates it; the inner scope closes the first editor so the second reads
// what was stored.
TEST_F(RegEditTest, OpeningCreatesTheKeyAndWritesReadBack) {
    {
        CRegEdit reg(kRoot, "RuxFFManager");
        ASSERT_TRUE(reg.IsWritable());
        EXPECT_EQ(reg.GetKeyPath(), "SOFTWARE\\Korvella\\RUX8002\\RuxFFManager");
        EXPECT_TRUE(rux::RegistryStore().KeyExists("SOFTWARE\\Korvella\\RUX8002\\RuxFFManager"));
        EXPECT_EQ(reg.WriteDword("Test", 0), 0);
        EXPECT_EQ(reg.WriteString("BitstreamPath", "C:\\Bitstreams"), 0);
    }
    CRegEdit again(kRoot, "RuxFFManager");
    uint32_t test = 1;
    std::string path;
    EXPECT_EQ(again.ReadDword("Test", &test), 0);
    EXPECT_EQ(test, 0u);
    EXPECT_EQ(again.ReadString("BitstreamPath", &path), 0);
    EXPECT_EQ(path, "C:\\Bitstreams");
    EXPECT_EQ(again.ReadDword("BitstreamPath", &test), 5);
}

TEST_F(RegEditTest, ReadOnlyRegistryReadsButEveryWriteReturns1) {
    WriteRegistryFile(kSeed);
    // A read-only registry file makes the editor read-only: reads still work, every write returns
    // 1 and the file stays byte for byte the same.
    chmod(RegistryPath().c_str(), 0444);
    const std::string before = ReadRegistryFile();

    CRegEdit reg(kRoot, "RuxFlashUtil");
    EXPECT_FALSE(reg.IsWritable());
    uint32_t v = 0;
    EXPECT_EQ(reg.ReadDword("Dword", &v), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(reg.WriteDword("Dword", 1), 1);
    EXPECT_EQ(reg.WriteString("Text", "changed"), 1);
    EXPECT_EQ(ReadRegistryFile(), before);

    // A key that does not exist cannot be created: nothing is open to read.
    CRegEdit missing(kRoot, "NotThere");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.ReadDword("Dword", &v), 4);
    EXPECT_EQ(missing.WriteDword("Dword", 1), 1);
}

TEST_F(RegEditTest, AWriteTheFileRefusesReturns3) {
    CRegEdit reg(kRoot, "RuxFlashUtil");
    ASSERT_TRUE(reg.IsWritable());
    // Someone edits the file by hand meanwhile and leaves a line that does not parse.
    std::ofstream(RegistryPath(), std::ios::app) << "this is not a registry line\n";
    const std::string before = ReadRegistryFile();
    EXPECT_EQ(reg.WriteDword("Dword", 1), 3);
    EXPECT_EQ(reg.WriteString("Text", "x"), 3);
    EXPECT_EQ(ReadRegistryFile(), before);
}

}  // namespace
