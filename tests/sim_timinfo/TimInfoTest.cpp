/*
 * Tests the module-description library opened through RuxTimInfoOpen, both on its shipped
 * descriptions and, through the TimFolder fixture, on hand-written .tim files in a fresh folder
 * that RUX_TIM_PATH points the library at. Each handle is held in a TimInfoPtr, so RuxTimInfoClose
 * runs when it leaves scope, even after a failed ASSERT returns early. The cases check three
 * things: lookups by name, type and index agree; keys and numbered records read back as written;
 * and a broken file is left out, with its file and line given in the load error, while good files
 * stay usable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "RuxTimInfo.h"

namespace fs = std::filesystem;

namespace {

// Deleter that makes unique_ptr release the handle through RuxTimInfoClose instead of delete.
struct Closer {
    void operator()(IFTimInfo* info) const { RuxTimInfoClose(info); }
};
using TimInfoPtr = std::unique_ptr<IFTimInfo, Closer>;

class TimFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder under the build tree, named after the test, so
        // descriptions written by other tests never join its library.
        m_dir = fs::path(RUX_BINARY_DIR) / "testdata" / "sim_timinfo" / info->name();
        // Wiping first removes files left by an earlier run of the same test.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("RUX_TIM_PATH", m_dir.c_str(), 1);
    }
    // Removing the variable keeps one test's folder from leaking into later tests that rely on the
    // default lookup.
    void TearDown() override { unsetenv("RUX_TIM_PATH"); }

    // Overwrites the file each time; every case writes all its files before it calls Open.
    void Write(const std::string& file, const std::string& text) {
        std::ofstream out(m_dir / file);
        out << text;
    }
    static TimInfoPtr Open() { return TimInfoPtr(RuxTimInfoOpen(0)); }

    fs::path m_dir;
};

// The shipped descriptions: every module the suite names, told apart by type.
TEST(ShippedDescriptions, LookUpsByNameIndexAndTypeAgree) {
    // Without RUX_TIM_PATH the library reads its shipped descriptions.
    unsetenv("RUX_TIM_PATH");
    TimInfoPtr info(RuxTimInfoOpen(0));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetLoadError(), "");
    struct Case {
        const char* name;
        bool fpga;
        int bitOffset;
    } cases[] = {
        {"RUX402", true, 0x800000}, {"RUX412", true, 0x800000}, {"RUX400", true, 0x800000},
        {"RUX459", true, 0x800000}, {"RUX420", true, 0x400000}, {"RUX450", true, 0x800000},
        {"RUX200", false, 0},       {"RUX205", false, 0},       {"RUX201", false, 0},
    };
    // The count must match the table exactly, so a shipped module added or lost fails here rather
    // than going untested.
    ASSERT_EQ(info->GetModuleCount(), static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IFTimModule* m = info->GetModuleByName(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
        // The type is read from the module itself, then sent through GetModuleByType and
        // GetTypeName to check that both lead back to the same module.
        int type = m->GetInt("TimType", 0);
        EXPECT_EQ(info->GetModuleByType(type), m);
        EXPECT_STREQ(info->GetTypeName(type), c.name);
        EXPECT_EQ(info->GetModule(m->GetIndex()), m);
        EXPECT_STRNE(m->GetString("Comment", 0), "");
        TIMRec rec{};
        // FPGA modules carry the flash keys and have no Memory record (GetRecord returns nonzero).
        // The others have no flash keys, so GetInt throws except_int_not_found, and they have a
        // Memory record of nonzero length.
        if (c.fpga) {
            EXPECT_EQ(m->GetInt("Flash_SecSize", 0), 0x20000);
            EXPECT_EQ(m->GetInt("Bit_Offset", 0), c.bitOffset);
            // The manager adds the two for the flash's base, and every shipped
            // module's flash starts at the bottom of the carrier's port.
            EXPECT_EQ(m->GetInt("Flash_Addr", 0), 0);
            EXPECT_EQ(m->GetInt("Flash_Offset", 0), 0);
            EXPECT_NE(m->GetRecord("Memory", &rec, 0), 0);
        } else {
            EXPECT_THROW(m->GetInt("Flash_SecSize", 0), except_int_not_found);
            EXPECT_EQ(m->GetRecord("Memory", &rec, 0), 0);
            EXPECT_GT(rec.nLength, 0u);
        }
    }
    EXPECT_EQ(info->GetModuleByName("RUX999"), nullptr);
    EXPECT_EQ(info->GetModuleByType(999999), nullptr);
    EXPECT_EQ(info->GetModule(-1), nullptr);
    // An index equal to the count is one past the end and must give null, like -1.
    EXPECT_EQ(info->GetModule(info->GetModuleCount()), nullptr);
}

TEST_F(TimFolder, KeysAndRecordsReadAsWritten) {
    // The file uses a hex TimType, a negative Offset and a Memory1 name longer than the record's
    // name field can hold.
    Write("DSP1.tim",
          "; test module\n[Module]\nName = DSP1\nTimType = 0x1F\nResetDelay = 250\nOffset = -8\n"
          "Comment = two banks\n"
          "[Memory0]\nName = IRAM\nStart = 0x00000000\nLength = 0x10000\n"
          "[Memory1]\nName = A name far longer than the thirty-one characters of the field\n"
          "Type = external\nStart = 0x80000000\nLength = 0x01000000\nFlags = 3\n");
    TimInfoPtr info = Open();
    ASSERT_EQ(info->GetModuleCount(), 1);
    IFTimModule* m = info->GetModuleByName("dsp1");  // names compare without case
    ASSERT_NE(m, nullptr);
    struct IntCase {
        const char* key;
        int value;
    } ints[] = {{"TimType", 0x1F}, {"timtype", 0x1F}, {"ResetDelay", 250}, {"Offset", -8}};
    for (const IntCase& c : ints) EXPECT_EQ(m->GetInt(c.key, 0), c.value) << c.key;
    EXPECT_STREQ(m->GetString("Comment", 0), "two banks");
    // A missing string key reads as "" without throwing. For GetInt, a missing key throws
    // except_int_not_found and a non-numeric value throws TimExc.
    EXPECT_STREQ(m->GetString("Missing", 0), "");
    EXPECT_THROW(m->GetInt("Flash_SecSize", 0), except_int_not_found);
    EXPECT_THROW(m->GetInt("Comment", 0), TimExc);

    struct RecCase {
        uint32_t start, length, flags;
        const char* name;
    } recs[] = {{0, 0x10000, 0, "IRAM"}, {0x80000000, 0x01000000, 3, "A name far longer than the thir"}};
    for (int n = 0; n < 2; ++n) {
        TIMRec rec{};
        // nId is preset and checked afterwards, so GetRecord must leave the fields it does not
        // fill untouched.
        rec.nId = 77;
        ASSERT_EQ(m->GetRecord("Memory", &rec, n), 0);
        EXPECT_EQ(rec.nId, 77u);
        EXPECT_EQ(rec.nStart, recs[n].start);
        EXPECT_EQ(rec.nLength, recs[n].length);
        EXPECT_EQ(rec.nFlags, recs[n].flags);
        EXPECT_STREQ(rec.szName, recs[n].name);
    }
    TIMRec rec{};
    // Both a record index past the last one and an unknown record kind fail with nonzero.
    EXPECT_NE(m->GetRecord("Memory", &rec, 2), 0);
    EXPECT_NE(m->GetRecord("Cache", &rec, 0), 0);
}

TEST_F(TimFolder, MalformedFileIsNamedWithItsLine) {
    struct Case {
        std::string text;
        const char* where;
    } cases[] = {
        {"[Module]\nTimType = 5\nFlash_SecSize = 0x2000g\n", "BAD.tim:3:"},
        {"[Module]\nTimType = 5\nTimType = 6\n", "BAD.tim:3:"},
        {"Name = BAD\n[Module]\nTimType = 5\n", "BAD.tim:1:"},
        {"[Module]\nTimType = 5\n[Memory0]\nStart = 0\nLength = 4\n[Memory2]\nStart = 8\nLength = 4\n",
         "BAD.tim:7:"},
        {"[Module]\nTimType = 5\n[Memory0]\nStart = 0\n", "has no 'Length'"},
        {"[Module]\nComment = no type\n", "has no 'TimType'"},
        {"[Module]\nTimType = 5\nno equals sign here\n", "BAD.tim:3:"},
        {"[Module]\nTimType = 5\n[Banks]\nCount = 2\n", "BAD.tim:4:"},
        // A line longer than the reader takes would lose its end unnoticed.
        {"[Module]\nTimType = 5\nComment = " + std::string(300, 'c') + "\n", "BAD.tim:3:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write("BAD.tim", c.text);
        // The file name stands in as the module name when there is no Name key, so GOOD.tim is
        // found as "GOOD".
        Write("GOOD.tim", "[Module]\nTimType = 6\n");
        TimInfoPtr info = Open();
        // The good description stays usable; the broken one is left out and explained.
        ASSERT_EQ(info->GetModuleCount(), 1);
        EXPECT_NE(info->GetModuleByName("GOOD"), nullptr);
        EXPECT_NE(std::strstr(info->GetLoadError(), c.where), nullptr) << info->GetLoadError();
        // Asking for the broken module by name throws a TimExc carrying the same location, rather
        // than returning null as for an unknown name.
        try {
            info->GetModuleByName("BAD");
            ADD_FAILURE() << "no TimExc";
        } catch (TimExc& e) {
            EXPECT_NE(std::strstr(e.GetErrorText(), c.where), nullptr) << e.GetErrorText();
        }
    }
}

TEST_F(TimFolder, TypeTakenTwiceKeepsTheFirstFile) {
    Write("A.tim", "[Module]\nTimType = 7\n");
    Write("B.tim", "[Module]\nTimType = 7\n");
    TimInfoPtr info = Open();
    ASSERT_EQ(info->GetModuleCount(), 1);
    EXPECT_STREQ(info->GetTypeName(7), "A");
    EXPECT_NE(std::strstr(info->GetLoadError(), "B.tim:2:"), nullptr) << info->GetLoadError();
}

TEST_F(TimFolder, BrokenFileDoesNotHideAGoodOneOfTheSameName) {
    // B.tim describes the module that the broken A.tim was named after.
    Write("A.tim", "[Module]\nTimType = 7\nFlash_SecSize = many\n");
    // B.tim takes the name A, so looking up "A" must return B's module (type 8) rather than throw
    // on account of the broken A.tim.
    Write("B.tim", "[Module]\nName = A\nTimType = 8\n");
    TimInfoPtr info;
    ASSERT_NO_THROW(info = Open());
    ASSERT_EQ(info->GetModuleCount(), 1);
    IFTimModule* m = info->GetModuleByName("A");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetInt("TimType", 0), 8);
}

TEST_F(TimFolder, MissingFolderGivesAnEmptyLibrary) {
    // A missing folder still yields a handle, empty, with a non-empty load error, and unknown
    // types are named "Unknown".
    setenv("RUX_TIM_PATH", (m_dir / "absent").c_str(), 1);
    TimInfoPtr info = Open();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetModuleCount(), 0);
    EXPECT_STRNE(info->GetLoadError(), "");
    EXPECT_STREQ(info->GetTypeName(402), "Unknown");
}

}  // namespace
