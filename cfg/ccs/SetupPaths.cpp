/*
 * Lists the folders searched for driver files, finds a driver file in them, and picks the Wizard
 * folder out of a TI_DIR value. LocateDriverFile rebuilds the folder list on every call, so it
 * follows the current environment and working directory.
 */
#include "SetupPaths.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace rux::cfg {

namespace {

// set tells an unset variable apart from one set to empty; both return an empty text.
std::string Env(const char* name, bool* set = nullptr) {
    const char* value = std::getenv(name);
    if (set) *set = value != nullptr;
    return value ? value : "";
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::vector<std::string> DriverFolders() {
    std::vector<std::string> paths;
    bool tiSet = false;
    const std::string tiDir = Env("TI_DIR", &tiSet);
    // A TI_DIR that is set but empty still drops the /opt defaults and adds no folder, because
    // getline yields no element.
    if (tiSet) {
        std::istringstream elements(tiDir);
        for (std::string element; std::getline(elements, element, ';');) paths.push_back(element + "/drivers/");
    } else {
        paths.push_back("/opt/CCStudio/drivers/");
        paths.push_back("/opt/ti/drivers/");
    }
    std::error_code ec;
    // On failure current_path gives an empty path, so this entry becomes "/SpecialCCSDrivers/".
    paths.push_back(WithSlash(std::filesystem::current_path(ec).string()) + "SpecialCCSDrivers/");
    paths.push_back(WithSlash(Env("Korvella")) + "Wizard/SpecialCCSDrivers/");
    return paths;
}

std::string LocateDriverFile(const std::string& name) {
    // A driver is named by its file name; a name with a folder in it never leaves the driver folders.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::string();
    for (const std::string& folder : DriverFolders()) {
        std::error_code ec;
        // Each folder is tried by exact name, then ignoring case, before the next folder, so a
        // case-only match in an earlier folder wins over an exact match in a later one.
        if (std::filesystem::is_regular_file(folder + name, ec)) return folder + name;
        // Driver names come from configurations made where file names ignore case.
        const std::string wanted = Lower(name);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (Lower(it->path().filename().string()) == wanted && it->is_regular_file(ec)) return it->path().string();
    }
    return std::string();
}

// The last element wins, or the one before it when the value ends in ";": "a;b;c" gives "c",
// "a;b;" gives "b", and a value with no ";" comes back whole.
std::string WizardDirectory(const std::string& tiDir) {
    const size_t last = tiDir.rfind(';');
    if (last == std::string::npos) return tiDir;
    const std::string after = tiDir.substr(last + 1);
    std::string before = tiDir.substr(0, last);
    if (const size_t prev = before.rfind(';'); prev != std::string::npos) before = before.substr(prev + 1);
    return after.empty() ? before : after;
}

}  // namespace rux::cfg
