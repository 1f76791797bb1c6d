/*
 * Checks how ClaimFolderFor picks the folder a program claims in. A named, non-empty runtime
 * folder gives a fixed subfolder of it; otherwise a real directory named after the uid under the
 * given root gives that subfolder, and anything else falls back to a /tmp folder named after the
 * uid. A plain file or a symlink to a directory in the login folder's place is expected to be
 * passed over.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ClaimFolder.h"

namespace {

namespace fs = std::filesystem;

// A program with XDG_RUNTIME_DIR and a cron job of the same user without it
// must claim in one folder.
TEST(ClaimFolder, AProgramWithoutARuntimeFolderFindsTheLoginOne) {
    // The pid in the name keeps concurrent runs of this test apart.
    const fs::path root = fs::temp_directory_path() / ("claim-folder-" + std::to_string(getpid()));
    fs::remove_all(root);
    const uid_t uid = getuid();
    const std::string tmp = "/tmp/korvella-" + std::to_string(uid);
    const fs::path login = root / std::to_string(uid);
    struct Case {
        const char* what;
        const char* runtimeDir;
        void (*arrange)(const fs::path& login);
        std::string expected;
    } cases[] = {
        {"named runtime folder", "/run/elsewhere", [](const fs::path&) {}, "/run/elsewhere/korvella"},
        {"no login folder", nullptr, [](const fs::path&) {}, tmp},
        {"login folder", nullptr, [](const fs::path& l) { fs::create_directories(l); }, (login / "korvella").string()},
        {"empty value, login folder", "", [](const fs::path& l) { fs::create_directories(l); },
         (login / "korvella").string()},
        {"a file in its place", nullptr, [](const fs::path& l) { std::ofstream(l.string()) << "x"; }, tmp},
        {"a link in its place", nullptr,
         [](const fs::path& l) {
             fs::create_directories(l.parent_path() / "real");
             fs::create_directory_symlink(l.parent_path() / "real", l);
         },
         tmp},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty root, so nothing one arrange step made carries into the
        // next.
        fs::remove_all(root);
        fs::create_directories(root);
        c.arrange(login);
        EXPECT_EQ(rux::ClaimFolderFor(c.runtimeDir, uid, root.string()), c.expected) << c.what;
    }
    fs::remove_all(root);
}

}  // namespace
