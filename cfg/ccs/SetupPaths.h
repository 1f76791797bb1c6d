// Where the setup writer looks for driver files and puts the Wizard files.
//
// The drive-letter places map to Linux as follows: "<TI_DIR element>\drivers\" is
// "<element>/drivers/"; without TI_DIR, "<system drive>\CCStudio\drivers\" and
// "<system drive>\ti\drivers\" are "/opt/CCStudio/drivers/" and "/opt/ti/drivers/";
// "<current dir>\SpecialCCSDrivers\" and "<%Korvella%>\Wizard\SpecialCCSDrivers\"
// keep their shape with slashes. TI_DIR keeps ";" between its elements.
#pragma once

#include <string>
#include <vector>

namespace rux::cfg {

// Every folder a driver file is looked for in, in order, each ending in "/".
std::vector<std::string> DriverFolders();
// The first file of that name in those folders, the exact name first, then one
// that differs only in letter case; "" when there is none.
std::string LocateDriverFile(const std::string& driverName);
// The folder of the Wizard files chosen from TI_DIR's value; "" when it is empty.
std::string WizardDirectory(const std::string& tiDir);

}  // namespace rux::cfg
