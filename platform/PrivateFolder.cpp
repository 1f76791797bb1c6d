/*
 * Makes the folder if missing, then checks it with lstat, so a planted link is refused, and strips
 * others' write bits.
 */
#include "PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rux {

std::string MakePrivateFolder(const std::string& folder) {
    // Its failure is ignored: an existing folder is checked below the same way.
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != geteuid()) return folder + " belongs to another user";
    if ((st.st_mode & 022) != 0 && chmod(folder.c_str(), st.st_mode & ~mode_t(022)) != 0)
        return folder + ": " + std::strerror(errno);
    return std::string();
}

}  // namespace rux
