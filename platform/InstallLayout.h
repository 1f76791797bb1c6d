// Where the running program sits and where an installed suite keeps its parts
// as seen from it: bin/ holds the programs, lib/korvella the libraries and
// share/korvella the shipped data, in whatever prefix the suite was installed to.
#pragma once

#include <string>

namespace rux {

// Folder of the running executable; empty when the system does not say.
std::string ExecutableFolder();

// The installed library folder as seen from the running program; empty when
// the program's folder is unknown (the folder need not exist).
std::string InstalledLibraryFolder();

// The installed data folder (share/korvella) as seen from the running program,
// or empty when the program does not run from an installed tree.
std::string InstalledDataFolder();

// "NAME (Korvella carrier suite) VERSION" for --version.
std::string VersionText(const char* program);

}  // namespace rux
