// Where the table journal is kept: a folder of the user's own, every level it
// makes private, never a folder someone else made or may write, never a shared
// fallback when the environment names no home.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "TableJournal.h"

namespace fs = std::filesystem;

namespace {

class JournalFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("journal-folder-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        chmod(m_dir.c_str(), 0700);
        // The folder stands for the state home; the journal's own levels lie below it.
        const char* state = std::getenv("XDG_STATE_HOME");
        if (state != nullptr) m_oldState = state;
        setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_oldState) setenv("XDG_STATE_HOME", m_oldState->c_str(), 1);
        else unsetenv("XDG_STATE_HOME");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Keeps a one-byte table in the shared journal of carrier "x"; true when written.
    bool Keep() {
        rux::TableJournal journal(rux::TableJournal::SharedPath("x", 1));
        const uint8_t next[1] = {7};
        return journal.Record(nullptr, 0, next, 1);
    }
    fs::path m_dir;
    std::optional<std::string> m_oldState;
};

TEST_F(JournalFolder, EveryLevelItMakesIsPrivate) {
    ASSERT_TRUE(Keep());
    for (const fs::path& level : {m_dir / "korvella", m_dir / "korvella" / "tables"}) {
        struct stat st {};
        ASSERT_EQ(lstat(level.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << level;
        EXPECT_EQ(st.st_uid, geteuid()) << level;
    }
    rux::TableJournal journal(rux::TableJournal::SharedPath("x", 1));
    EXPECT_EQ(journal.Load().next, std::vector<uint8_t>{7});
}

struct PlantedCase {
    const char* name;
    // Prepares what someone else left in the way; false when this machine cannot.
    std::function<bool(const fs::path& base, const fs::path& elsewhere)> plant;
};

class PlantedFolder : public JournalFolder, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFolder, IsNotWrittenTo) {
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere / "tables");
    if (!GetParam().plant(m_dir, elsewhere)) GTEST_SKIP() << "needs the rights to hand a folder to another user";
    EXPECT_FALSE(Keep());
    EXPECT_FALSE(fs::exists(elsewhere / "tables" / "x-1sectors.tables"));
    std::error_code ec;
    EXPECT_FALSE(fs::exists(m_dir / "korvella" / "tables" / "x-1sectors.tables", ec));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFolder,
    ::testing::Values(
        PlantedCase{"ALinkInsteadOfAFolder",
                    [](const fs::path& base, const fs::path& elsewhere) {
                        fs::create_directory_symlink(elsewhere, base / "korvella");
                        return true;
                    }},
        PlantedCase{"AFolderOfAnotherUser",
                    [](const fs::path& base, const fs::path&) {
                        fs::create_directories(base / "korvella" / "tables");
                        return chown((base / "korvella" / "tables").c_str(), 65534, 65534) == 0;
                    }},
        PlantedCase{"AFolderAnyoneMayWrite",
                    [](const fs::path& base, const fs::path&) {
                        fs::create_directories(base / "korvella" / "tables");
                        return chmod((base / "korvella" / "tables").c_str(), 0777) == 0;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Without XDG_STATE_HOME and HOME, the account's own home from the user database;
// never a folder under /tmp that another user could have made first.
TEST(JournalStateFolder, WithoutHomeInTheEnvironmentComesFromTheUserDatabase) {
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::optional<std::string> state = oldState ? std::optional<std::string>(oldState) : std::nullopt;
    const std::optional<std::string> home = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    const std::string folder = rux::TableJournal::StateFolder();
    if (state) setenv("XDG_STATE_HOME", state->c_str(), 1);
    if (home) setenv("HOME", home->c_str(), 1);

    const passwd* account = getpwuid(geteuid());
    if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/')
        EXPECT_EQ(folder, std::string(account->pw_dir) + "/.local/state/korvella/tables");
    else
        EXPECT_EQ(folder, "");
    EXPECT_NE(folder.rfind("/tmp/", 0), 0u) << folder;
}

}  // namespace
