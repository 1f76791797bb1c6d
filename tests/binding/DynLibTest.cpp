/*
 * Checks how logical library names become shared-object file names, the order of folders searched
 * for them, and the error recorded when no candidate loads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "DynLib.h"
#include "InstallLayout.h"

namespace {

std::string ExecutableFolder() {
    char buffer[4096];
    // readlink writes no terminator, so one byte is kept for it; on failure n is -1 and the folder
    // comes out empty.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    buffer[n > 0 ? n : 0] = '\0';
    std::string path(buffer);
    return path.substr(0, path.rfind('/'));
}

TEST(DynLib, LogicalNamesBecomeSharedObjects) {
    const struct {
        const char* logical;
        const char* file;
    } cases[] = {
        {"RuxDrv.dll", "libRuxDrv.so"},
        {"RUXCFG.DLL", "libRUXCFG.so"},
        {"RuxTimInfo", "libRuxTimInfo.so"},
        {"libRuxDrv.so", "libRuxDrv.so"},
        {"libz.so.1", "libz.so.1"},
        {"/opt/x/libRuxDrv.so", "/opt/x/libRuxDrv.so"},
    };
    // Names that already look like shared objects, and absolute paths, pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(rux::SharedObjectName(c.logical), c.file) << c.logical;
}

TEST(DynLib, SearchOrderIsPathThenBesideTheProgramThenSystem) {
    // Empty and relative entries would search the current folder: they are left out.
    setenv("RUX_LIBRARY_PATH", "/first::relative/dir:./here:/second/", 1);
    const std::string exe = ExecutableFolder();
    const std::vector<std::string> expected = {
        "/first/libRuxDrv.so", "/second/libRuxDrv.so", exe + "/libRuxDrv.so", exe + "/../lib/libRuxDrv.so",
        rux::InstalledLibraryFolder() + "/libRuxDrv.so", "libRuxDrv.so"};
    EXPECT_EQ(rux::LibraryCandidates("RuxDrv.dll"), expected);
    // The variable is removed so that it does not change the next check or later tests.
    unsetenv("RUX_LIBRARY_PATH");
    // An absolute path is tried alone, with no folders searched.
    EXPECT_EQ(rux::LibraryCandidates("/abs/libX.so"), std::vector<std::string>{"/abs/libX.so"});
}

TEST(DynLib, MissingLibraryTellsWhy) {
    setenv("RUX_LIBRARY_PATH", "/nonexistent-folder", 1);
    // With the only path entry missing, the recorded error is ENOENT and names the mapped file.
    EXPECT_EQ(rux::LoadLibraryByName("NoSuchKorvellaLibrary.dll"), nullptr);
    EXPECT_EQ(rux::LastLibraryErrorCode(), ENOENT);
    EXPECT_NE(rux::LastLibraryError().find("libNoSuchKorvellaLibrary.so"), std::string::npos)
        << rux::LastLibraryError();
    unsetenv("RUX_LIBRARY_PATH");
}

}  // namespace
