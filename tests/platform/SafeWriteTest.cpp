// The one way the suite replaces a file: whole or not at all, never through a
// name someone planted in the folder, with the permissions a plain create gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SafeWrite.h"

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat reports the entry itself rather than a link's target, and the 07777 mask keeps the
// permission, set-id and sticky bits while dropping the file type.
mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

class SafeWrite : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid and the test name give each test its own folder, and remove_all clears anything
        // an earlier run left there.
        m_dir = fs::temp_directory_path() / ("safewrite-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_target = m_dir / "state.txt";
    }
    void TearDown() override {
        // The chooser is set through a static call, so it is cleared here to keep one test's
        // planted names out of the next.
        rux::SafeWriter::SetNameChooser(nullptr);
        fs::remove_all(m_dir);
    }
    // Whatever is in the folder besides the target and what the test put there.
    size_t Leftovers() const {
        // Each name starting with "state.txt.tmp." adds one (the bool converts to 0 or 1), except
        // the name a test planted on purpose.
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(m_dir))
            n += entry.path().filename().string().rfind("state.txt.tmp.", 0) == 0 &&
                 entry.path().filename() != "state.txt.tmp.planted";
        return n;
    }

    fs::path m_dir;
    fs::path m_target;
};

// Hands the writer the planted name on its first attempt and ".tmp.fresh1", ".tmp.fresh2" and so
// on after that, so a writer that finds the first name taken has to try again.
std::string PlantedNameFirst(const std::string& target, unsigned attempt) {
    return target + (attempt == 0 ? ".tmp.planted" : ".tmp.fresh" + std::to_string(attempt));
}

TEST_F(SafeWrite, PlantedNamesAreNeverFollowed) {
    const fs::path victim = m_dir / "victim";
    const fs::path chosen = m_dir / "chosen-by-planter";
    const fs::path planted = m_dir / "state.txt.tmp.planted";
    const struct {
        const char* what;
        bool link;
        fs::path pointsAt;
    } plants[] = {
        {"a link to a file of the planter's choice", true, victim},
        {"a link to a name the planter wants created", true, chosen},
        {"a file of the planter's", false, {}},
    };
    rux::SafeWriter::SetNameChooser(PlantedNameFirst);
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        std::ofstream(m_target, std::ios::trunc) << "old";
        std::ofstream(victim, std::ios::trunc) << "private";
        fs::remove(chosen);
        fs::remove(planted);
        if (plant.link)
            fs::create_symlink(plant.pointsAt, planted);
        else
            std::ofstream(planted) << "theirs";

        std::string error;
        // Whatever sits at the planted name, the write is expected to succeed through a fresh
        // name, leave the victim and the plant as they were, create nothing at the link's target
        // and remove its own temporary.
        ASSERT_TRUE(rux::WriteFileSafely(m_target.string(), "new", &error)) << error;
        EXPECT_EQ(Contents(m_target), "new");
        EXPECT_EQ(Contents(victim), "private");
        EXPECT_FALSE(fs::exists(chosen));
        EXPECT_EQ(fs::is_symlink(planted), plant.link);
        if (!plant.link) {
            EXPECT_EQ(Contents(planted), "theirs");
        }
        EXPECT_EQ(Leftovers(), 0u);
    }
}

// A new file gets 0666 less the umask, so 022 gives 0644 and 0 gives 0666; a replaced file keeps
// its old bits, but 04755 comes back as 0755 without set-user-id.
TEST_F(SafeWrite, ANewFileTakesItsModeFromTheUmaskAndAReplacedOneKeepsItsOwn) {
    const struct {
        mode_t umask;
        mode_t existing;  // 0: no file before
        mode_t expected;
    } cases[] = {
        {022, 0, 0644}, {077, 0, 0600}, {002, 0, 0664}, {0, 0, 0666},
        {022, 0600, 0600}, {077, 0664, 0664}, {022, 04755, 0755},  // never a set-id bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", existing " + std::to_string(c.existing));
        fs::remove(m_target);
        if (c.existing) {
            std::ofstream(m_target) << "old";
            ASSERT_EQ(chmod(m_target.c_str(), c.existing), 0);
        }
        // umask returns the old mask, which is put back right after the call so a failed write
        // does not leave the process with the test's mask.
        const mode_t before = umask(c.umask);
        std::string error;
        const bool written = rux::WriteFileSafely(m_target.string(), "new", &error);
        umask(before);
        ASSERT_TRUE(written) << error;
        EXPECT_EQ(ModeOf(m_target), c.expected);
    }
}

TEST_F(SafeWrite, AnUnfinishedOrFailedWriteLeavesTheOldFileAndNoTemporary) {
    std::ofstream(m_target) << "old";
    {
        // Leaving this scope without Commit is expected to delete the temporary and leave the
        // target as it was.
        rux::SafeWriter writer(m_target.string());
        ASSERT_TRUE(writer.Open()) << writer.Error();
        ASSERT_TRUE(writer.Write("half"));
        EXPECT_TRUE(fs::exists(writer.TemporaryPath()));
    }  // abandoned without Commit
    EXPECT_EQ(Contents(m_target), "old");
    EXPECT_EQ(Leftovers(), 0u);

    // Replacing a folder fails at the rename; the error names the target.
    const fs::path folder = m_dir / "folder";
    // A non-empty folder as the target: the write fails at the rename, after its temporary was
    // made, and the loop below checks that the temporary is gone.
    fs::create_directory(folder);
    fs::create_directory(folder / "inside");
    std::string error;
    EXPECT_FALSE(rux::WriteFileSafely(folder.string(), "new", &error));
    EXPECT_EQ(error.rfind(folder.string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();

    // A missing parent folder fails too, and the error still names the path.
    EXPECT_FALSE(rux::WriteFileSafely((m_dir / "no-such-folder" / "f").string(), "new", &error));
    EXPECT_NE(error.find("no-such-folder/f: "), std::string::npos) << error;
}

TEST_F(SafeWrite, WithoutReplaceAnExistingFileWins) {
    std::ofstream(m_target) << "theirs";
    // Options{false} turns off replacing: Commit then fails with EEXIST while the target exists,
    // and the same write succeeds once the target is gone.
    rux::SafeWriter writer(m_target.string(), rux::SafeWriter::Options{false});
    ASSERT_TRUE(writer.Open()) << writer.Error();
    ASSERT_TRUE(writer.Write("ours"));
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(writer.ErrorNumber(), EEXIST);
    EXPECT_EQ(Contents(m_target), "theirs");
    EXPECT_EQ(Leftovers(), 0u);

    fs::remove(m_target);
    std::string error;
    ASSERT_TRUE(rux::WriteFileSafely(m_target.string(), "ours", &error, rux::SafeWriter::Options{false})) << error;
    EXPECT_EQ(Contents(m_target), "ours");
    EXPECT_EQ(Leftovers(), 0u);
}

}  // namespace
