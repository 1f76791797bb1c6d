// The loading step every loader of a run-time bound library shares: load the
// file by its logical name, look every entry point up, then raise for the first
// one missing, in table order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DynLib.h"
#include "RuxExc.h"

namespace rux {

// Loads `library` into `module`, unless it is loaded already, and hands every
// entry point (null when missing) to `bind` in table order. Raises `code` with
// "Could not find <library>" or "Could not locate <entry>() function."; the
// record names the loader's own unit and line, so callers pass __FILE__ and
// __LINE__. A library that lacks an entry point stays loaded. `notFound` runs
// just before the raise for a library that cannot be loaded.
template <std::size_t N, class Bind, class NotFound>
void LoadAndBind(void*& module, const char* library, const char* const (&entries)[N], uint32_t code, Bind bind,
                 NotFound notFound, const char* unit, int line) {
    if (module) return;
    module = LoadLibraryByName(library);
    if (!module) {
        notFound();
        RaiseRuxExceptText(code, (std::string("Could not find ") + library).c_str(), unit, line);
    }
    void* found[N];
    const char* missing = LookUpAll(module, entries, found);
    bind(found);
    if (missing)
        RaiseRuxExceptText(code, (std::string("Could not locate ") + missing + "() function.").c_str(), unit, line);
}

template <std::size_t N, class Bind>
void LoadAndBind(void*& module, const char* library, const char* const (&entries)[N], uint32_t code, Bind bind,
                 const char* unit, int line) {
    LoadAndBind(module, library, entries, code, bind, [] {}, unit, line);
}

}  // namespace rux
