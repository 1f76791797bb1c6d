// Run-time binding of the suite's libraries by their logical file names.
//
// A logical name such as "RuxDrv.dll" stands for libRuxDrv.so. It is looked for,
// in order, in every absolute folder of RUX_LIBRARY_PATH (colon-separated;
// empty and relative entries are ignored, a relative one with a warning), beside the
// running executable, in ../lib from it, in the installed suite's library folder
// (lib/korvella, InstallLayout.h), and finally through the system search.
// Texts shown to users keep the logical name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rux {

// The file name a logical name stands for: "RuxDrv.dll" -> "libRuxDrv.so". Names
// that already are a shared object ("libX.so", "x.so.1") or a path stay as given.
std::string SharedObjectName(const char* logicalName);

// Every place LoadLibraryByName tries, in order; the last entry is the bare file
// name for the system search. A name with a '/' is only itself.
std::vector<std::string> LibraryCandidates(const char* logicalName);

// dlopen handle, or null; then LastLibraryError() tells why.
void* LoadLibraryByName(const char* logicalName);
// Null when the library has no such symbol.
void* GetLibrarySymbol(void* library, const char* name);
// Drops one reference; the library leaves the process with its last one.
void FreeLibraryHandle(void* library);

// Text of the last failure of this thread (dlerror's text, or "not found").
std::string LastLibraryError();
// Code of the last failure of this thread: ENOENT when no candidate file
// existed, ENOEXEC when one existed but could not be loaded, 0 after success.
int LastLibraryErrorCode();

// Looks every name up first, then reports the first one missing in table order
// (null when all were found). The caller raises with its own unit and line.
template <std::size_t N>
const char* LookUpAll(void* library, const char* const (&names)[N], void* (&found)[N]) {
    for (std::size_t i = 0; i < N; ++i) found[i] = GetLibrarySymbol(library, names[i]);
    for (std::size_t i = 0; i < N; ++i)
        if (!found[i]) return names[i];
    return nullptr;
}

}  // namespace rux
