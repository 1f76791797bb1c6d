#include "DynLib.h"

#include "InstallLayout.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

namespace rux {

namespace {

thread_local std::string t_lastError;
thread_local int t_lastCode = 0;

bool EndsWithNoCase(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// Once per entry and process, so that a loop of loads does not repeat it.
void WarnRelativeEntry(const std::string& dir) {
    static std::mutex lock;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> guard(lock);
    if (!warned.insert(dir).second) return;
    std::fprintf(stderr, "RUX_LIBRARY_PATH: ignoring the relative folder \"%s\"; give folders as absolute paths\n",
                 dir.c_str());
}

}  // namespace

std::string SharedObjectName(const char* logicalName) {
    std::string name = logicalName ? logicalName : "";
    if (name.find('/') != std::string::npos) return name;
    if (EndsWithNoCase(name, ".so") || name.find(".so.") != std::string::npos) return name;
    if (EndsWithNoCase(name, ".dll")) name.resize(name.size() - 4);
    return "lib" + name + ".so";
}

std::vector<std::string> LibraryCandidates(const char* logicalName) {
    const std::string file = SharedObjectName(logicalName);
    std::vector<std::string> places;
    if (file.find('/') != std::string::npos) {
        places.push_back(file);
        return places;
    }
    if (const char* path = std::getenv("RUX_LIBRARY_PATH")) {
        std::string list(path);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // An empty entry would mean the current folder, which nobody asked for;
            // a relative one would too, so whoever controls the folder a program
            // happens to run in could hand it a library.
            if (end > start) {
                std::string dir = list.substr(start, end - start);
                if (dir[0] != '/') {
                    WarnRelativeEntry(dir);
                } else {
                    if (dir.back() != '/') dir += '/';
                    places.push_back(dir + file);
                }
            }
            start = end + 1;
        }
    }
    const std::string exe = ExecutableFolder();
    if (!exe.empty()) {
        places.push_back(exe + "/" + file);
        places.push_back(exe + "/../lib/" + file);
        // An installed suite keeps its libraries in a folder of their own.
        places.push_back(InstalledLibraryFolder() + "/" + file);
    }
    places.push_back(file);
    return places;
}

void* LoadLibraryByName(const char* logicalName) {
    const std::vector<std::string> places = LibraryCandidates(logicalName);
    std::string firstFailure;
    for (const std::string& place : places) {
        const bool systemSearch = place.find('/') == std::string::npos;
        // A folder without the file is no failure; a file that is there but does
        // not load is, and its reason is what the user needs to read.
        if (!systemSearch && access(place.c_str(), F_OK) != 0) continue;
        dlerror();
        if (void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            t_lastError.clear();
            t_lastCode = 0;
            return handle;
        }
        const char* why = dlerror();
        if (!systemSearch && firstFailure.empty()) firstFailure = why ? why : place + ": cannot be loaded";
        if (systemSearch && firstFailure.empty()) {
            t_lastError = why ? why : place + ": not found";
            t_lastCode = ENOENT;
            return nullptr;
        }
    }
    t_lastError = firstFailure.empty() ? SharedObjectName(logicalName) + ": not found" : firstFailure;
    t_lastCode = firstFailure.empty() ? ENOENT : ENOEXEC;
    return nullptr;
}

void* GetLibrarySymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* why = dlerror();
        t_lastError = why ? why : std::string(name) + ": no such symbol";
    }
    return symbol;
}

void FreeLibraryHandle(void* library) {
    if (library) dlclose(library);
}

std::string LastLibraryError() { return t_lastError; }

int LastLibraryErrorCode() { return t_lastCode; }

}  // namespace rux
