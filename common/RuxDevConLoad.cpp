#include "RuxDevConLoad.h"

#include <iterator>
#include <string>

#include "DynLib.h"
#include "RuxExc.h"

namespace {
constexpr const char* kLibrary = "RuxDevCon.dll";
constexpr const char* kEntries[] = {"RuxDevConOpen", "RuxDevConClose"};
}  // namespace

CRuxDevConLoad::CRuxDevConLoad() {
    try {
        Load();
    } catch (...) {
        // No object is left to own a library that lacks an entry point.
        Unload();
        throw;
    }
}

CRuxDevConLoad::~CRuxDevConLoad() { Unload(); }

void CRuxDevConLoad::Load() {
    if (m_hModule) return;
    m_hModule = rux::LoadLibraryByName(kLibrary);
    if (!m_hModule) RUX_RAISE_TEXT(RuxErr::RuxDevConLib, (std::string("Could not find ") + kLibrary).c_str());
    void* found[std::size(kEntries)];
    const char* missing = rux::LookUpAll(m_hModule, kEntries, found);
    RuxDevConOpen = reinterpret_cast<PFN_RuxDevConOpen>(found[0]);
    RuxDevConClose = reinterpret_cast<PFN_RuxDevConClose>(found[1]);
    if (missing)
        RUX_RAISE_TEXT(RuxErr::RuxDevConLib, (std::string("Could not locate ") + missing + "() function.").c_str());
}

void CRuxDevConLoad::Unload() {
    RuxDevConOpen = nullptr;
    RuxDevConClose = nullptr;
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
