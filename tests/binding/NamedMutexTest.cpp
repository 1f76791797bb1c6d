#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "NamedMutex.h"

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("mutex-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(m_dir);
    }
    // Whether another process could take the mutex right now. The child opens
    // the lock file afresh, as a separate program would; a forked copy of this
    // process's own handles would share their claim.
    static bool OtherProcessGets(const std::string& name) {
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(rux::NamedMutex::FileFor(name).c_str(), O_RDWR);
            _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static bool OtherThreadGets(rux::NamedMutex& m) {
        bool got = false;
        std::thread([&] {
            got = m.TryLock();
            if (got) m.Unlock();
        }).join();
        return got;
    }

    std::filesystem::path m_dir;
};

// A USB address is put into the name as a raw byte; 0x2F would be a '/'.
const std::string kName = std::string("RUXMutexUsbBoard") + char(0x2F) + "_0";

TEST_F(NamedMutexTest, HolderTakesAgainOthersAreRefused) {
    rux::NamedMutex m(kName);
    ASSERT_TRUE(m.IsValid());
    EXPECT_TRUE(OtherProcessGets(kName));  // created unowned
    ASSERT_TRUE(m.TryLock());
    EXPECT_TRUE(m.TryLock());
    EXPECT_FALSE(OtherThreadGets(m));
    EXPECT_FALSE(OtherProcessGets(kName));
    rux::NamedMutex second(kName);  // another handle of the same process and thread
    EXPECT_TRUE(second.TryLock());
    second.Unlock();
    m.Unlock();
    EXPECT_FALSE(OtherProcessGets(kName));  // one take is still held
    m.Unlock();
    EXPECT_TRUE(OtherThreadGets(m));
    EXPECT_TRUE(OtherProcessGets(kName));
}

TEST_F(NamedMutexTest, AClaimEndsWithItsHandleOrItsProcess) {
    {
        rux::NamedMutex m(kName);
        ASSERT_TRUE(m.TryLock());
    }
    EXPECT_TRUE(OtherProcessGets(kName));

    const pid_t holder = fork();
    if (holder == 0) {
        rux::NamedMutex m(kName);
        _exit(m.TryLock() ? 0 : 1);  // dies holding it
    }
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    rux::NamedMutex mine(kName);
    EXPECT_TRUE(mine.TryLock());
}

TEST_F(NamedMutexTest, PlantedLinksAreNotFollowed) {
    namespace fs = std::filesystem;
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "victim";
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"lock file is a link", [&] {
             fs::create_directories(m_dir / "korvella");
             fs::create_symlink(target, rux::NamedMutex::FileFor(kName));
         }},
        {"folder is a link", [&] { fs::create_directory_symlink(elsewhere, m_dir / "korvella"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "korvella");
        fs::remove(target);
        c.plant();
        rux::NamedMutex m(kName);
        EXPECT_FALSE(m.IsValid());
        EXPECT_FALSE(m.TryLock());
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

TEST_F(NamedMutexTest, EveryNameIsOnePlainFile) {
    const std::string file = rux::NamedMutex::FileFor(kName);
    EXPECT_EQ(file, (m_dir / "korvella" / "RUXMutexUsbBoard%2F_0.lock").string());
    EXPECT_NE(rux::NamedMutex::FileFor(std::string("a") + char(1)), rux::NamedMutex::FileFor("a"));
}

// A name longer than a file name may be can still be taken, and stays its own.
TEST_F(NamedMutexTest, LongNamesCanBeTaken) {
    const std::string longName(1000, 'n');
    const std::string escaped(300, '/');  // three bytes each once spelled out
    for (const std::string& name : {longName, escaped}) {
        const std::string file = std::filesystem::path(rux::NamedMutex::FileFor(name)).filename().string();
        EXPECT_LE(file.size(), 255u);
        rux::NamedMutex m(name);
        ASSERT_TRUE(m.IsValid()) << m.Error();
        EXPECT_TRUE(m.TryLock());
        m.Unlock();
    }
    EXPECT_NE(rux::NamedMutex::FileFor(longName), rux::NamedMutex::FileFor(longName + "x"));
}

}  // namespace
