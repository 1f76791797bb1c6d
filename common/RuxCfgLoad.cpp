/*
 * Loads RuxCfg.dll and binds its four entry points to the loader's function-pointer members, in
 * the order of kEntries. Construction loads at once. If loading throws, the constructor unbinds
 * and frees the library before rethrowing. The destructor and Unload null every pointer before the
 * handle is freed.
 */
#include "RuxCfgLoad.h"

#include <iterator>

#include "LibraryLoad.h"

namespace {
constexpr const char* kLibrary = "RuxCfg.dll";
constexpr const char* kEntries[] = {"RuxCfgOpen", "RuxCfgClose", "RuxCfgCCSOpen", "RuxCfgCCSClose"};

// In table order; all null unbinds.
void Bind(CRuxCfgLoad& l, void* const* e) {
    l.RuxCfgOpen = reinterpret_cast<PFN_RuxCfgOpen>(e[0]);
    l.RuxCfgClose = reinterpret_cast<PFN_RuxCfgClose>(e[1]);
    l.RuxCfgCCSOpen = reinterpret_cast<PFN_RuxCfgCCSOpen>(e[2]);
    l.RuxCfgCCSClose = reinterpret_cast<PFN_RuxCfgCCSClose>(e[3]);
}
}  // namespace

CRuxCfgLoad::CRuxCfgLoad() {
    try {
        Load();
    } catch (...) {
        // No object is left to own a library that lacks an entry point.
        Unload();
        throw;
    }
}

CRuxCfgLoad::~CRuxCfgLoad() { Unload(); }

void CRuxCfgLoad::Load() {
    rux::LoadAndBind(m_hModule, kLibrary, kEntries, RuxErr::RuxCfgLib, [this](void* const* e) { Bind(*this, e); },
                     __FILE__, __LINE__);
}

void CRuxCfgLoad::Unload() {
    // Same length as kEntries, so Bind reads a null for every slot.
    void* const none[std::size(kEntries)] = {};
    Bind(*this, none);
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
