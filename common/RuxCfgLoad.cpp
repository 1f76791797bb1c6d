#include "RuxCfgLoad.h"

#include <iterator>
#include <string>

#include "DynLib.h"
#include "RuxExc.h"

namespace {
constexpr const char* kLibrary = "RuxCfg.dll";
constexpr const char* kEntries[] = {"RuxCfgOpen", "RuxCfgClose", "RuxCfgCCSOpen", "RuxCfgCCSClose"};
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
    if (m_hModule) return;
    m_hModule = rux::LoadLibraryByName(kLibrary);
    if (!m_hModule) RUX_RAISE_TEXT(RuxErr::RuxCfgLib, (std::string("Could not find ") + kLibrary).c_str());
    void* found[std::size(kEntries)];
    const char* missing = rux::LookUpAll(m_hModule, kEntries, found);
    RuxCfgOpen = reinterpret_cast<PFN_RuxCfgOpen>(found[0]);
    RuxCfgClose = reinterpret_cast<PFN_RuxCfgClose>(found[1]);
    RuxCfgCCSOpen = reinterpret_cast<PFN_RuxCfgCCSOpen>(found[2]);
    RuxCfgCCSClose = reinterpret_cast<PFN_RuxCfgCCSClose>(found[3]);
    if (missing)
        RUX_RAISE_TEXT(RuxErr::RuxCfgLib, (std::string("Could not locate ") + missing + "() function.").c_str());
}

void CRuxCfgLoad::Unload() {
    RuxCfgOpen = nullptr;
    RuxCfgClose = nullptr;
    RuxCfgCCSOpen = nullptr;
    RuxCfgCCSClose = nullptr;
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
