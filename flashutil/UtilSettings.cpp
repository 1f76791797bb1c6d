#include "UtilSettings.h"

#include <sys/stat.h>

#include "InstallLayout.h"
#include "RegEdit.h"

namespace flashutil {

namespace {
constexpr const char* kRoot = "SOFTWARE\\Korvella\\RUX8002";
constexpr const char* kSubKey = "RuxFlashUtil";

// A file or folder of the installed data folder; empty outside an installed tree.
std::string ShippedFile(const char* relative) {
    const std::string data = rux::InstalledDataFolder();
    if (data.empty()) return data;
    const std::string path = data + "/" + relative;
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? path : std::string();
}
}  // namespace

bool SafeModeOn() {
    CRegEdit reg(kRoot, kSubKey);
    bool flag = true;
    if (reg.ReadFlag("RUX4xxSafe", &flag) != 0) return true;
    return flag;
}

bool ReadBrowsePath(std::string* path) {
    CRegEdit reg(kRoot, kSubKey);
    return reg.ReadString("PathBrowseFpga", path) == 0;
}

void WriteBrowsePath(const std::string& path) {
    CRegEdit reg(kRoot, kSubKey);
    reg.WriteString("PathBrowseFpga", path.c_str());
}

bool ReadHelpPath(std::string* path) {
    CRegEdit reg(kRoot, kSubKey);
    if (reg.ReadString("Help", path) == 0) return true;
    // An installed program opens the help it was shipped with.
    const std::string shipped = ShippedFile("help/RuxFlashUtil.html");
    if (shipped.empty()) return false;
    *path = shipped;
    return true;
}

void SeedInstalledDefaults() {
    const std::string bitstreams = ShippedFile("bitstreams");
    if (bitstreams.empty()) return;
    CRegEdit manager(kRoot, "RuxFFManager");
    std::string existing;
    // The manager refuses to open a module without this value. Only an absent one
    // is written: a user's own, even of a wrong kind, is theirs to mend.
    constexpr int kAbsent = 4;
    if (manager.ReadString("BitstreamPath", &existing) == kAbsent)
        manager.WriteString("BitstreamPath", bitstreams.c_str());
}

void WriteHotswapOff() {
    CRegEdit reg("SOFTWARE\\RuxDrv", "Settings");
    reg.WriteDword("hotswap", 0);
}

}  // namespace flashutil
