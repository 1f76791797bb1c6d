#include "InstallLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "RuxBuildInfo.h"

namespace rux {

std::string ExecutableFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    buffer[n] = '\0';
    std::string path(buffer);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string InstalledLibraryFolder() {
    const std::string exe = ExecutableFolder();
    return exe.empty() ? exe : exe + "/" + RUX_BIN_TO_LIB;
}

std::string InstalledDataFolder() {
    const std::string exe = ExecutableFolder();
    if (exe.empty()) return exe;
    const std::string data = exe + "/" + RUX_BIN_TO_DATA;
    struct stat info {};
    // A build tree has no such folder: its programs are given their data by the run command.
    if (stat(data.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::string();
    // Stored in settings, so without the "bin/.." a reader would stumble over.
    char resolved[PATH_MAX];
    return realpath(data.c_str(), resolved) ? std::string(resolved) : data;
}

std::string VersionText(const char* program) {
    return std::string(program) + " (" RUX_SUITE_NAME ") " RUX_VERSION;
}

}  // namespace rux
