#include "UtilSettings.h"

#include "RegEdit.h"

namespace flashutil {

namespace {
constexpr const char* kRoot = "SOFTWARE\\Korvella\\RUX8002";
constexpr const char* kSubKey = "RuxFlashUtil";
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
    return reg.ReadString("Help", path) == 0;
}

void WriteHotswapOff() {
    CRegEdit reg("SOFTWARE\\RuxDrv", "Settings");
    reg.WriteDword("hotswap", 0);
}

}  // namespace flashutil
