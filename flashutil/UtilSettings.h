// The program's registry values.
#pragma once

#include <string>

namespace flashutil {

// "RUX4xxSafe": on unless the value is exactly one binary byte of zero.
bool SafeModeOn();
// "PathBrowseFpga": last data file chosen; false when absent.
bool ReadBrowsePath(std::string* path);
void WriteBrowsePath(const std::string& path);
// "Help": full path of the help file; false when it cannot be read.
bool ReadHelpPath(std::string* path);
// The PCI driver's "hotswap" setting, written 0 when the program ends.
void WriteHotswapOff();

}  // namespace flashutil
