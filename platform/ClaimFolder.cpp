#include "ClaimFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace rux {

std::string ClaimFolderFor(const char* runtimeDir, uid_t uid, const std::string& loginRoot) {
    if (runtimeDir != nullptr && runtimeDir[0] != '\0') return std::string(runtimeDir) + "/korvella";
    // The folder a login session of this user names as its runtime folder;
    // one that is not a folder of this user's own is not it.
    const std::string login = loginRoot + "/" + std::to_string(uid);
    struct stat st {};
    if (lstat(login.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return login + "/korvella";
    return "/tmp/korvella-" + std::to_string(uid);
}

std::string ClaimFolder() { return ClaimFolderFor(std::getenv("XDG_RUNTIME_DIR"), getuid(), "/run/user"); }

}  // namespace rux
