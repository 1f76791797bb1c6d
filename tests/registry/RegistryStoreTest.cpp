/*
 * Exercises RegistryStore on the fixture's file: every value type round trips, key paths
 * normalise, names match without case and deleting a key takes just its subtree. It also checks
 * that Windows exports in UTF-16 and in the older ANSI format import, and that files which do not
 * parse change nothing. Stores made without a path all use the same file, so a later store reads
 * what an earlier one wrote. Two tests fork, one to race two writers and one to kill a writer at a
 * transaction hook, and the parent inspects the file afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Registry.h"
#include "RegistryTestSupport.h"

namespace fs = std::filesystem;
using rux::RegistryData;
using rux::RegistryStore;
using rux::RegValue;

namespace {

// Builds a value of any type code with raw bytes, for types with no factory here and for malformed
// data such as a three-byte DWORD.
RegValue Raw(const char* name, uint32_t type, std::vector<uint8_t> data) {
    RegValue v;
    v.name = name;
    v.type = type;
    v.data = std::move(data);
    return v;
}

// UTF-16LE with byte-order mark, as the registry editor exports.
std::string Utf16LeWithBom(const std::u16string& text) {
    // FF FE is the little-endian byte-order mark; each code unit follows low byte first, so u'A'
    // becomes 41 00.
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

const char* const kKey = "SOFTWARE\\Korvella\\RUX8002\\RuxFlashUtil";

// The lines before a value in an export; the truncation cases use its length to find where to cut.
const std::u16string kExportHead = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n";

using RegistryStoreTest = RegistryFixture;

// The list covers edge cases: empty data, the unnamed default value, quotes and backslashes in
// names and data, a three-byte DWORD and an unknown type code. Each value must come back equal and
// in the same order.
TEST_F(RegistryStoreTest, EveryKindOfValueSurvivesTheFile) {
    std::vector<uint8_t> longBlob(100);
    for (size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = uint8_t(i * 7);
    const std::vector<RegValue> values = {
        RegValue::String("Path", "C:\\Program Files\\Korvella\\\"quoted\"\\"),
        RegValue::String("Empty", ""),
        RegValue::String("", "the default value"),
        RegValue::String("Unicode \xC2\xB5s", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
        RegValue::String("Lines", "first\r\nsecond\n\ttabbed"),
        RegValue::String("Name with \"quotes\" and \\", "x"),
        RegValue::Dword("Zero", 0),
        RegValue::Dword("Max", 0xFFFFFFFF),
        RegValue::Binary("NoBytes", {}),
        RegValue::Binary("LongBlob", longBlob),
        Raw("Expand", rux::REG_EXPAND_SZ, {0x25, 0, 0x54, 0, 0x25, 0, 0, 0}),
        Raw("Multi", rux::REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}),
        Raw("Quad", rux::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}),
        Raw("ShortDword", rux::REG_DWORD, {1, 2, 3}),
        Raw("Odd", 0x2A, {0xDE, 0xAD}),
    };
    RegistryStore writer;
    ASSERT_TRUE(writer.Writable());
    // All values go in through one Update, whose callback edits the data and returns true.
    ASSERT_TRUE(writer.Update([&](RegistryData& d) {
        for (const RegValue& v : values) d.SetValue(kKey, v);
        return true;
    })) << writer.LastError();

    RegistryStore reader;
    // The values are compared by index, so Values must return them in the order they were set.
    const std::vector<RegValue> back = reader.Values(kKey);
    ASSERT_EQ(back.size(), values.size()) << ReadRegistryFile();
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back[i], values[i]) << values[i].name;

    const std::string file = ReadRegistryFile();
    EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u);
    // Backslashes and quotes in text are escaped with a backslash, the default value is written as
    // @, and DWORDs are written as eight lower-case hex digits.
    EXPECT_NE(file.find("\"Path\"=\"C:\\\\Program Files\\\\Korvella\\\\\\\"quoted\\\"\\\\\"\n"), std::string::npos);
    EXPECT_NE(file.find("\"Max\"=dword:ffffffff\n"), std::string::npos);
    EXPECT_NE(file.find("@=\"the default value\"\n"), std::string::npos);
    // Long hex runs go on over lines, as exported files do.
    EXPECT_NE(file.find(",\\\n  "), std::string::npos);
}

// A missing root means HKEY_LOCAL_MACHINE, abbreviations expand, the root matches without case,
// doubled and trailing separators collapse, and an empty path is the root alone.
TEST_F(RegistryStoreTest, KeyPathsNormalize) {
    const struct {
        const char* given;
        const char* normal;
    } cases[] = {
        {"SOFTWARE\\Korvella", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella"},
        {"HKLM\\SOFTWARE\\Korvella\\", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella"},
        {"hkey_local_machine\\\\SOFTWARE\\Korvella", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella"},
        {"HKCU\\Software", "HKEY_CURRENT_USER\\Software"},
        {"", "HKEY_LOCAL_MACHINE"},
        // Blanks around a name would make a parent the file cannot write back.
        {"HKLM\\SOFTWARE \\ Korvella ", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella"},
    };
    for (const auto& c : cases) EXPECT_EQ(RegistryData::NormalizeKey(c.given), c.normal) << c.given;
}

// The second write, spelled differently, replaces the data but leaves both the key and the value
// with the spelling of the first.
TEST_F(RegistryStoreTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    RegistryStore store;
    ASSERT_TRUE(store.SetValue("SOFTWARE\\Korvella\\Rux", RegValue::String("BitstreamPath", "one")));
    ASSERT_TRUE(store.SetValue("hklm\\software\\KORVELLA\\rux", RegValue::String("BITSTREAMPATH", "two")));
    const auto values = store.Values("HKEY_LOCAL_MACHINE\\Software\\korvella\\RUX");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "BitstreamPath");
    EXPECT_EQ(values[0].Text(), "two");
    EXPECT_NE(ReadRegistryFile().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\Rux]\n"), std::string::npos);
}

// B2 and BX share B's text as a prefix but are not below it, so only B and B\C go; a second delete
// finds nothing and fails.
TEST_F(RegistryStoreTest, DeletingAKeyTakesItsSubtreeAndNothingElse) {
    RegistryStore store;
    for (const char* key : {"SOFTWARE\\A\\B\\C", "SOFTWARE\\A\\B2", "SOFTWARE\\A\\BX"})
        ASSERT_TRUE(store.SetValue(key, RegValue::Dword("v", 1)));
    ASSERT_TRUE(store.DeleteKey("SOFTWARE\\A\\B"));
    EXPECT_EQ(store.SubKeys("SOFTWARE\\A"), (std::vector<std::string>{"B2", "BX"}));
    EXPECT_FALSE(store.KeyExists("SOFTWARE\\A\\B\\C"));
    EXPECT_FALSE(store.DeleteKey("SOFTWARE\\A\\B"));
}

// Before the import, Old\Sub exists and kKey holds Gone and Keep. The export sets new values,
// deletes Gone and the whole Old subtree, and leaves Keep alone.
TEST_F(RegistryStoreTest, ImportsAWindowsExport) {
    RegistryStore store;
    ASSERT_TRUE(store.SetValue("SOFTWARE\\Korvella\\Old\\Sub", RegValue::Dword("v", 1)));
    ASSERT_TRUE(store.SetValue(kKey, RegValue::String("Gone", "x")));
    ASSERT_TRUE(store.SetValue(kKey, RegValue::String("Keep", "y")));

    const std::u16string exported =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFlashUtil]\r\n"
        u"\"BitstreamPath\"=\"C:\\\\Program Files\\\\Korvella\\\\Bitstreams\"\r\n"
        u"\"Count\"=dword:0000000a\r\n"
        u"\"Blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
        u"  18,19\r\n"
        u"\"Path\"=hex(2):25,00,54,00,49,00,5f,00,44,00,49,00,52,00,25,00,00,00\r\n"
        u"\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
        u"\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        u"\"Gone\"=-\r\n"
        u"@=\"\u00dcn\u00efc\u00f6d\u00e9 \u00b5s\"\r\n"
        u"\r\n"
        u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\Old]\r\n"
        u"\r\n";
    ASSERT_TRUE(store.Import(Utf16LeWithBom(exported))) << store.LastError();

    EXPECT_EQ(store.GetValue(kKey, "BitstreamPath")->Text(), "C:\\Program Files\\Korvella\\Bitstreams");
    EXPECT_EQ(*store.GetValue(kKey, "Count"), RegValue::Dword("Count", 10));
    // The hex run continues over two lines: 23 bytes, 01 to 17 in hex, then 18 and 19, so 25 bytes
    // counting 1 to 25.
    std::vector<uint8_t> blob(25);
    for (int i = 0; i < 25; ++i) blob[i] = uint8_t(i + 1);
    EXPECT_EQ(store.GetValue(kKey, "Blob")->data, blob);
    EXPECT_EQ(*store.GetValue(kKey, "Path"),
              Raw("Path", rux::REG_EXPAND_SZ, {0x25, 0, 0x54, 0, 0x49, 0, 0x5f, 0, 0x44, 0, 0x49, 0, 0x52, 0, 0x25, 0, 0, 0}));
    EXPECT_EQ(store.GetValue(kKey, "List")->type, rux::REG_MULTI_SZ);
    EXPECT_EQ(*store.GetValue(kKey, "Big"), Raw("Big", rux::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store.GetValue(kKey, "")->Text(), "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xC2\xB5s");
    EXPECT_FALSE(store.GetValue(kKey, "Gone"));
    EXPECT_EQ(store.GetValue(kKey, "Keep")->Text(), "y");
    EXPECT_FALSE(store.KeyExists("SOFTWARE\\Korvella\\Old"));
    EXPECT_FALSE(store.KeyExists("SOFTWARE\\Korvella\\Old\\Sub"));
}

// Each high byte of the ANSI text comes back as a multi-byte UTF-8 sequence: E9 as two bytes, 80
// as three.
TEST_F(RegistryStoreTest, ImportsAnAnsiFileOfTheOlderFormat) {
    RegistryStore store;
    ASSERT_TRUE(store.Import("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella]\r\n"
                             "\"Name\"=\"Caf\xE9 \x80\"\r\n"))
        << store.LastError();
    EXPECT_EQ(store.GetValue("SOFTWARE\\Korvella", "Name")->Text(), "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(RegistryStoreTest, AFileThatDoesNotParseImportsNothing) {
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n\"Good\"=\"1\"\n";
    // In the half-character case the string is 2 BOM bytes plus 2 per code unit, and the cut at
    // 2*(head+16)+1 bytes keeps 15 code units of the value line and one lone byte.
    const struct {
        std::string file;
        const char* complaint;
    } cases[] = {
        {"just some text\n", "not a registry file"},
        {head + "\"Count\"=dword:xyz\n", "line 5"},
        {head + "\"Count\"=dword:123456789\n", "line 5"},
        {head + "\"Blob\"=hex:01,zz\n", "line 5"},
        {head + "\"Open=\"abc\n", "line 5"},
        {head + "\"Text\"=\"abc\n", "line 5"},
        {"REGEDIT4\n\"Stray\"=\"value\"\n", "value outside of any key"},
        {head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unclosed\n", "line 5"},
        // Files that would otherwise import nothing, or a value with its end cut off.
        {"", "empty"},
        {" \r\n\t\n", "blank"},
        {"\xFF\xFE", "only a byte-order mark"},
        {"\xEF\xBB\xBF", "only a byte-order mark"},
        {Utf16LeWithBom(u"\r\n  \r\n"), "blank"},
        {Utf16LeWithBom(kExportHead + u"\"Blob\"=hex:01,02\r\n").substr(0, 2 * (kExportHead.size() + 16) + 1),
         "half a UTF-16 character"},
        // Cut after "01,0": read as it stands, Blob would hold 01,00.
        {Utf16LeWithBom(kExportHead + u"\"Blob\"=hex:01,0"), "inside a line"},
    };
    // Seeding a value first means an import that wrote anything would change a non-empty file.
    RegistryStore store;
    ASSERT_TRUE(store.SetValue("SOFTWARE\\K", RegValue::String("Before", "kept")));
    const std::string before = ReadRegistryFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(store.Import(c.file));
        EXPECT_NE(store.LastError().find(c.complaint), std::string::npos) << store.LastError();
        EXPECT_EQ(ReadRegistryFile(), before);
    }
}

TEST_F(RegistryStoreTest, AHandEditedBadLineIsNeverWrittenAway) {
    WriteRegistryFile("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n"
                      "\"Good\"=dword:00000001\n"
                      "Good=2 oops\n");
    const std::string before = ReadRegistryFile();
    RegistryStore store;
    ASSERT_TRUE(store.GetValue("SOFTWARE\\K", "Good"));
    EXPECT_FALSE(store.SetValue("SOFTWARE\\K", RegValue::Dword("Other", 3)));
    EXPECT_NE(store.LastError().find("line 5"), std::string::npos) << store.LastError();
    EXPECT_EQ(ReadRegistryFile(), before);
}

// Two forked children each set 60 uniquely named values in one key at the same time. The parent
// then needs all 120, which a write based on a stale read would have lost.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 60;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Each child closes its write end; read returns end-of-file only once the parent has
            // closed its own, so both children start together.
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);  // both start when the gate closes
            RegistryStore store;
            for (int i = 0; i < kWrites; ++i)
                if (!store.SetValue("SOFTWARE\\Race", RegValue::Dword(std::string(1, char('A' + c)) + std::to_string(i), i)))
                    _exit(1);
            // _exit ends the child without running exit handlers or flushing stdio buffers copied
            // from the parent.
            _exit(0);
        }
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryStore store;
    EXPECT_EQ(store.Values("SOFTWARE\\Race").size(), size_t(2 * kWrites));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = std::string(1, char('A' + c)) + std::to_string(i);
            const auto v = store.GetValue("SOFTWARE\\Race", name);
            ASSERT_TRUE(v) << name;
            EXPECT_EQ(*v, RegValue::Dword(name, i));
        }
}

void DieBeforeRename(const char* point) {
    // Called by the store at named points of a write; at "temporary-written" the process sends
    // itself SIGKILL, which cannot be caught, so nothing cleans up.
    if (std::strcmp(point, "temporary-written") == 0) raise(SIGKILL);
}

TEST_F(RegistryStoreTest, AWriterKilledBeforeTheRenameLeavesThePreviousFile) {
    RegistryStore store;
    ASSERT_TRUE(store.SetValue(kKey, RegValue::String("Value", "old")));
    const std::string before = ReadRegistryFile();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set only in the child, so the parent's stores write normally.
        RegistryStore::SetTransactionHook(DieBeforeRename);
        RegistryStore doomed;
        doomed.SetValue(kKey, RegValue::String("Value", "new"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // It died with the new file written.
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(m_dir))
        leftovers += entry.path().filename().string().rfind("registry.reg.tmp.", 0) == 0;
    ASSERT_EQ(leftovers, 1u);

    EXPECT_EQ(ReadRegistryFile(), before);
    EXPECT_EQ(store.GetValue(kKey, "Value")->Text(), "old");
    // Its lock went with it.
    EXPECT_TRUE(store.SetValue(kKey, RegValue::String("Value", "next"))) << store.LastError();
    EXPECT_EQ(store.GetValue(kKey, "Value")->Text(), "next");
    // ... and the next writer cleared away its temporary file.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind("registry.reg.tmp", 0), 0u) << entry.path();
}

TEST_F(RegistryStoreTest, WhatCannotBeWrittenOpensReadOnly) {
    const struct {
        const char* what;
        mode_t fileMode;
        mode_t dirMode;
    } cases[] = {
        {"read-only file", 0444, 0755},
        {"read-only folder", 0644, 0555},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is made writable again first, since the previous round left it at 0555.
        chmod(m_dir.c_str(), 0755);
        {
            RegistryStore seed;
            ASSERT_TRUE(seed.SetValue(kKey, RegValue::Dword("Value", 7)));
        }
        const std::string before = ReadRegistryFile();
        chmod(RegistryPath().c_str(), c.fileMode);
        chmod(m_dir.c_str(), c.dirMode);
        RegistryStore store;
        EXPECT_FALSE(store.Writable());
        EXPECT_EQ(*store.GetValue(kKey, "Value"), RegValue::Dword("Value", 7));
        EXPECT_FALSE(store.SetValue(kKey, RegValue::Dword("Value", 8)));
        EXPECT_FALSE(store.DeleteKey(kKey));
        EXPECT_NE(store.LastError().find("read-only"), std::string::npos) << store.LastError();
        EXPECT_EQ(ReadRegistryFile(), before);
        chmod(m_dir.c_str(), 0755);
        chmod(RegistryPath().c_str(), 0644);
    }
    // A folder that cannot exist gives a store that is not writable and finds no values.
    RegistryStore nowhere("/proc/korvella-none/registry.reg");
    EXPECT_FALSE(nowhere.Writable());
    EXPECT_FALSE(nowhere.GetValue(kKey, "Value"));
}

}  // namespace
