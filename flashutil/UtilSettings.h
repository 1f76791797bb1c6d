// The program's registry values.
#pragma once

#include <string>

namespace flashutil {

// "RUX4xxSafe": on unless the value is exactly one binary byte of zero.
bool SafeModeOn();
// "PathBrowseFpga": last data file chosen; false when absent.
bool ReadBrowsePath(std::string* path);
void WriteBrowsePath(const std::string& path);
// "Help": full path of the help file; without the value, an installed program's
// shipped help. False when neither is there.
bool ReadHelpPath(std::string* path);
// An installed program sets the manager's "BitstreamPath" to the shipped
// bitstreams when the value is absent; elsewhere it does nothing.
void SeedInstalledDefaults();
// The PCI driver's "hotswap" setting, written 0 when the program ends.
void WriteHotswapOff();

}  // namespace flashutil
