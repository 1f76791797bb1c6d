// The registry against a hostile neighbour and hostile files: planted links,
// foreign folders, names that would break the file, amplifying key paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Registry.h"
#include "RegistryTestSupport.h"
#include "SafeWrite.h"

namespace fs = std::filesystem;
using rux::RegistryData;
using rux::RegistryStore;
using rux::RegValue;

namespace {

// Given without a root, it resolves under HKEY_LOCAL_MACHINE, which the hex import in the NUL test
// spells out.
const char* const kKey = "SOFTWARE\\Korvella\\Safety";
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

using RegistrySafety = RegistryFixture;

// The writer's first choice of temporary name is the planted one; it must pass
// it over and take the next, leaving the link and what it points at alone.
std::string PlantedNameFirst(const std::string& target, unsigned attempt) {
    // For target r.reg, attempt 0 gives r.reg.tmp.planted, the name linked beforehand, and attempt
    // 1 gives r.reg.tmp.fresh1.
    return target + (attempt == 0 ? ".tmp.planted" : ".tmp.fresh" + std::to_string(attempt));
}

// Sets the chooser for its scope and resets it to nullptr on destruction, so an ASSERT that leaves
// early still restores the default naming.
struct ChosenNames {
    ChosenNames() { rux::SafeWriter::SetNameChooser(PlantedNameFirst); }
    ~ChosenNames() { rux::SafeWriter::SetNameChooser(nullptr); }
};

// Each round links the writer's first temporary name to a target and writes through a store. It
// then checks that the link and its target are untouched and that the registry is a regular file,
// not the link renamed into place.
TEST_F(RegistrySafety, PlantedLinksAreNeverFollowed) {
    const fs::path victim = m_dir / "victim";
    const fs::path chosen = m_dir / "chosen-by-planter";
    const struct {
        const char* what;
        fs::path pointsAt;
    } plants[] = {
        {"a link to a file of the planter's choice", victim},
        {"a link to a name the planter wants created", chosen},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        WriteRegistryFile(kHeader);
        std::ofstream(victim, std::ios::trunc) << "only root may write this";
        // create_symlink throws if the name exists, so the last round's link and anything made at
        // the chosen name go first; fs::remove returns false when nothing is there.
        fs::remove(chosen);
        const fs::path planted = RegistryPath() + ".tmp.planted";
        fs::remove(planted);
        fs::create_symlink(plant.pointsAt, planted);
        {
            ChosenNames names;
            RegistryStore store;
            ASSERT_TRUE(store.SetValue(kKey, RegValue::String("V", "x"))) << store.LastError();
            EXPECT_EQ(store.GetValue(kKey, "V")->Text(), "x");
        }
        EXPECT_EQ(ReadBytes(victim), "only root may write this");
        EXPECT_FALSE(fs::exists(chosen));
        EXPECT_FALSE(fs::is_symlink(RegistryPath()));
        EXPECT_TRUE(fs::is_symlink(planted));  // somebody else's link stays theirs
        EXPECT_EQ(fs::read_symlink(planted), plant.pointsAt);
    }

    // A planted lock link would make the writer create a file of the planter's choice.
    fs::create_symlink(chosen, RegistryPath() + ".lock.new");
    // The link replaces whatever lock file the writes above left, so the store meets a link at the
    // lock path.
    fs::remove(RegistryPath() + ".lock");
    fs::rename(RegistryPath() + ".lock.new", RegistryPath() + ".lock");
    const std::string before = ReadRegistryFile();
    RegistryStore store;
    // The store must refuse, name a symbolic link in its error, create nothing at the chosen name
    // and leave the file unchanged.
    EXPECT_FALSE(store.SetValue(kKey, RegValue::String("V", "y")));
    EXPECT_NE(store.LastError().find("symbolic link"), std::string::npos) << store.LastError();
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(ReadRegistryFile(), before);
}

// The registry's files get what a plain create gives them; a file the user
// narrowed keeps its narrower mode through a rewrite.
TEST_F(RegistrySafety, NewFilesTakeTheirModeFromTheUmask) {
    // Traced: a new file under umask 077 gets 0666 & ~077 = 0600, and under 022 it gets 0644; an
    // existing 0600 file keeps 0600 under 022 while the new lock gets 0644.
    const struct {
        mode_t umask;
        mode_t existing;  // 0: no registry file yet
        mode_t file, lock;
    } cases[] = {
        {077, 0, 0600, 0600},
        {022, 0, 0644, 0644},
        {022, 0600, 0600, 0644},
    };
    for (const auto& c : cases) {
        // std::to_string prints these masks in decimal, so umask 077 appears as 63.
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", existing " + std::to_string(c.existing));
        fs::remove(RegistryPath());
        fs::remove(RegistryPath() + ".lock");
        if (c.existing) {
            WriteRegistryFile(kHeader);
            ASSERT_EQ(chmod(RegistryPath().c_str(), c.existing), 0);
        }
        // umask returns the old mask, which is restored before the ASSERT so a failing case cannot
        // leave the process under a changed mask.
        const mode_t before = umask(c.umask);
        RegistryStore store;
        const bool written = store.SetValue(kKey, RegValue::Dword("V", 1));
        umask(before);
        ASSERT_TRUE(written) << store.LastError();
        struct stat file {}, lock {};
        ASSERT_EQ(stat(RegistryPath().c_str(), &file), 0);
        ASSERT_EQ(stat((RegistryPath() + ".lock").c_str(), &lock), 0);
        // Masking with 0777 drops the file-type bits and compares only the permissions.
        EXPECT_EQ(file.st_mode & 0777, c.file);
        EXPECT_EQ(lock.st_mode & 0777, c.lock);
    }
}

// A folder anyone may write is refused unless its sticky bit is set, and so is one owned by
// another user; each refusal must name its reason and leave no lock file.
TEST_F(RegistrySafety, FoldersOthersControlAreNotWrittenTo) {
    const struct {
        const char* what;
        mode_t mode;
        bool foreignOwner;
        const char* says;  // null: writable
    } cases[] = {
        {"own folder", 0755, false, nullptr},
        {"anyone may write", 0777, false, "any user"},
        {"anyone may write, sticky", 01777, false, nullptr},
        {"another user's", 0755, true, "another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = m_dir / "shared";
        fs::remove_all(dir);
        fs::create_directory(dir);
        // chmod sets the exact bits, the sticky bit included, which create_directory would have
        // filtered through the umask.
        chmod(dir.c_str(), c.mode);
        if (c.foreignOwner) {
            if (geteuid() != 0) continue;  // only root can give a folder away
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        RegistryStore store((dir / "registry.reg").string());
        EXPECT_EQ(store.Writable(), c.says == nullptr) << store.ReadOnlyReason();
        EXPECT_EQ(store.SetValue(kKey, RegValue::Dword("V", 1)), c.says == nullptr);
        if (c.says) {
            EXPECT_NE(store.LastError().find(c.says), std::string::npos) << store.LastError();
            EXPECT_FALSE(fs::exists(dir / "registry.reg.lock"));
        }
    }
}

// RUX_REGISTRY and both home variables are cleared so DefaultPath must choose on its own; an empty
// result passes, but a non-empty one may not start with /tmp/.
TEST_F(RegistrySafety, NoSharedFolderWhenNoHomeIsSet) {
    unsetenv("RUX_REGISTRY");
    // getenv gives null for an unset variable and a std::string may not be built from null, hence
    // the guard; a saved empty value is not restored.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    const std::string path = RegistryStore::DefaultPath();
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    if (!xdg.empty()) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_NE(path.rfind("/tmp/", 0), 0u) << path;
    if (!path.empty()) {
        EXPECT_NE(path.find("/.config/korvella/registry.reg"), std::string::npos) << path;
    }
}

// No directory can be made under /proc, so making the registry's folder fails and the error must
// name that folder.
TEST_F(RegistrySafety, AFolderThatCannotBeMadeSaysSo) {
    RegistryStore store("/proc/korvella-none/registry.reg");
    EXPECT_FALSE(store.SetValue(kKey, RegValue::Dword("V", 1)));
    EXPECT_NE(store.LastError().find("cannot create the registry's folder /proc/korvella-none"), std::string::npos)
        << store.LastError();
}

// Every entry point refuses the same names: the store, the parsed data and an import.
TEST_F(RegistrySafety, NamesBeyondTheLimitsAreRefusedEverywhere) {
    // deepest has kMaxKeyDepth components below the root, the most that is accepted, and tooDeep
    // has one more; the refusal text is expected to say 512 levels.
    std::string deepest = "HKEY_LOCAL_MACHINE", tooDeep;
    for (size_t i = 0; i < rux::kMaxKeyDepth; ++i) deepest += "\\k";
    tooDeep = deepest + "\\k";
    // longestWide is 255 two-byte characters, 510 bytes, yet it is accepted like longest; 256
    // one-byte characters are refused.
    const std::string longest(255, 'n');
    const std::string twoByte = "\xC3\xA9";  // characters count, not bytes
    std::string longestWide;
    for (int i = 0; i < 255; ++i) longestWide += twoByte;
    const struct {
        std::string key;
        std::string value;
        const char* says;  // null: accepted
    } cases[] = {
        {deepest, "v", nullptr},
        {tooDeep, "v", "512 levels"},
        {std::string(kKey) + "\\" + longest, "v", nullptr},
        {std::string(kKey) + "\\" + longestWide, "v", nullptr},
        {std::string(kKey) + "\\" + longest + "n", "v", "255 characters"},
        {kKey, std::string(16383, 'v'), nullptr},
        {kKey, std::string(16384, 'v'), "16383 characters"},
        {kKey, "tab\there", "control characters"},
        {kKey, "bell\x07", "control characters"},
        {std::string(kKey) + "\\del\x7F", "v", "control characters"},
    };
    for (const auto& c : cases) {
        // The trace shows the key's last 20 characters; every key here has at least 24, so the
        // substr start cannot wrap.
        SCOPED_TRACE(std::string(c.says ? c.says : "accepted") + " " + c.key.substr(c.key.size() - 20));
        fs::remove(RegistryPath());
        RegistryStore store;
        EXPECT_EQ(store.SetValue(c.key, RegValue::String(c.value, "x")), c.says == nullptr) << store.LastError();
        if (c.says) {
            EXPECT_NE(store.LastError().find(c.says), std::string::npos) << store.LastError();
        }
        RegistryData data;
        EXPECT_EQ(data.SetValue(c.key, RegValue::String(c.value, "x")), c.says == nullptr);

        // The same case as import text, with the key normalised so its header carries the root;
        // the value name goes in unescaped, and no case holds a quote or backslash.
        std::string file = kHeader + "[" + RegistryData::NormalizeKey(c.key) + "]\n\"" + c.value + "\"=\"x\"\n";
        fs::remove(RegistryPath());
        RegistryStore importer;
        EXPECT_EQ(importer.Import(file), c.says == nullptr) << importer.LastError();
        if (c.says) {
            EXPECT_NE(importer.LastError().find(c.says), std::string::npos) << importer.LastError();
            EXPECT_FALSE(fs::exists(RegistryPath()));
        } else {
            EXPECT_EQ(importer.GetValue(c.key, c.value)->Text(), "x");
        }
    }
}

// A short file of deeply nested keys used to grow into hundreds of megabytes.
TEST_F(RegistrySafety, DeeplyNestedKeysDoNotAmplify) {
    std::string path = "HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 20000; ++i) path += "\\a";
    RegistryStore store;
    EXPECT_FALSE(store.Import(kHeader + "[" + path + "]\n"));
    EXPECT_NE(store.LastError().find("line 3: key path deeper than 512 levels"), std::string::npos)
        << store.LastError().substr(0, 200);
    EXPECT_FALSE(fs::exists(RegistryPath()));
}

// Each root spelling is refused by Import and DeleteKey alike, with the file left byte for byte as
// it was; deleting SOFTWARE below the root is allowed and takes kKey with it.
TEST_F(RegistrySafety, ARootKeyIsNeverDeleted) {
    RegistryStore store;
    ASSERT_TRUE(store.SetValue(kKey, RegValue::Dword("V", 1)));
    const std::string before = ReadRegistryFile();
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER"}) {
        SCOPED_TRACE(root);
        EXPECT_FALSE(store.Import(kHeader + "[-" + root + "]\n"));
        EXPECT_NE(store.LastError().find("root key"), std::string::npos) << store.LastError();
        EXPECT_FALSE(store.DeleteKey(root));
        EXPECT_NE(store.LastError().find("root key"), std::string::npos) << store.LastError();
    }
    EXPECT_EQ(ReadRegistryFile(), before);
    EXPECT_TRUE(store.Import(kHeader + "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n"));
    EXPECT_FALSE(store.KeyExists(kKey));
}

TEST_F(RegistrySafety, TextKeepsItsTrailingNulsThroughTheFile) {
    // The explicit length keeps both trailing NULs, which building from the literal alone would
    // cut off.
    const RegValue padded = RegValue::String("Padded", std::string("abc\0\0", 5));
    RegistryStore store;
    ASSERT_TRUE(store.SetValue(kKey, padded));
    ASSERT_TRUE(store.SetValue(kKey, RegValue::Dword("Other", 1)));  // a rewrite
    EXPECT_EQ(*store.GetValue(kKey, "Padded"), padded);
    // A text exported by Windows in hex form ends in exactly one terminator.
    ASSERT_TRUE(store.Import(kHeader + "[HKEY_LOCAL_MACHINE\\" + kKey + "]\n\"W\"=hex(1):61,00,00,00\n"));
    EXPECT_EQ(store.GetValue(kKey, "W")->Text(), "a");
}

// Many values in one key, and one long value over many continued lines, load
// back whole; the benchmark measures how fast.
TEST_F(RegistrySafety, BigKeysAndLongValuesRoundTrip) {
    RegistryData data;
    for (int i = 0; i < 20000; ++i) data.SetValue(kKey, RegValue::Dword("value" + std::to_string(i), uint32_t(i)));
    std::vector<uint8_t> blob(200000);
    // Multiplying by the odd number 31 and keeping the low byte visits every byte value in each
    // run of 256.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 31);
    data.SetValue(kKey, RegValue::Binary("Blob", blob));
    RegistryData back;
    std::string why;
    ASSERT_TRUE(back.Merge(data.Serialize(), &why)) << why;
    ASSERT_EQ(back.FindKey(kKey)->values.size(), 20001u);
    // The upper-case lookup finds the value, which still compares equal under its original
    // spelling.
    EXPECT_EQ(*back.FindValue(kKey, "VALUE19999"), RegValue::Dword("value19999", 19999));
    EXPECT_EQ(back.FindValue(kKey, "blob")->data, blob);
    EXPECT_EQ(back.Serialize(), data.Serialize());
}

// Deletions in a file are gathered and done at its end; the result must still
// be that of doing each line in order.
TEST_F(RegistrySafety, DeletionsInAFileTakeEffectInOrder) {
    // Traced: V=- removes v whatever its case, so v=3 is added anew after w. Deleting a removes A
    // and A\B, and A\C then recreates A empty. AB is another name, not a child of A. Values under
    // a deletion header belong to no key and vanish.
    const std::string k = "[HKEY_LOCAL_MACHINE\\A]\n";
    const struct {
        const char* what;
        std::string file;
        std::string expected;  // the keys and values after it, as written
    } cases[] = {
        {"value deleted, then set again", k + "\"v\"=\"1\"\n\"w\"=\"2\"\n\"V\"=-\n\"v\"=\"3\"\n",
         k + "\"w\"=\"2\"\n\"v\"=\"3\"\n\n"},
        {"values before a deleted one keep their data", k + "\"a\"=\"1\"\n\"b\"=\"2\"\n\"B\"=-\n\"c\"=\"3\"\n",
         k + "\"a\"=\"1\"\n\"c\"=\"3\"\n\n"},
        {"key deleted, then made again below",
         k + "\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\A\\B]\n[-HKEY_LOCAL_MACHINE\\a]\n[HKEY_LOCAL_MACHINE\\A\\C]\n",
         k + "\n[HKEY_LOCAL_MACHINE\\A\\C]\n\n"},
        {"a sibling with a longer name survives",
         k + "[HKEY_LOCAL_MACHINE\\AB]\n\"x\"=\"1\"\n[-HKEY_LOCAL_MACHINE\\A]\n",
         "[HKEY_LOCAL_MACHINE\\AB]\n\"x\"=\"1\"\n\n"},
        {"values of a deleted key are skipped", "[-HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryData data;
        std::string why;
        ASSERT_TRUE(data.Merge(kHeader + c.file, &why)) << why;
        EXPECT_EQ(data.Serialize(), kHeader + c.expected);
    }
}

}  // namespace
