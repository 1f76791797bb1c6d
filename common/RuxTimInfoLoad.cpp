#include "RuxTimInfoLoad.h"

#include <iterator>
#include <string>

#include "DynLib.h"
#include "RuxExc.h"

namespace {
constexpr const char* kLibrary = "RuxTimInfo.dll";
constexpr const char* kEntries[] = {"RuxTimInfoOpen", "RuxTimInfoClose", "RuxModLibOpen", "RuxModLibClose"};
}  // namespace

CRuxTimInfoLoad::CRuxTimInfoLoad() {
    try {
        Load();
    } catch (...) {
        // No object is left to own a library that lacks an entry point.
        Unload();
        throw;
    }
}

CRuxTimInfoLoad::~CRuxTimInfoLoad() { Unload(); }

void CRuxTimInfoLoad::Load() {
    if (m_hModule) return;
    m_hModule = rux::LoadLibraryByName(kLibrary);
    if (!m_hModule) RUX_RAISE_TEXT(RuxErr::RuxTimInfoLib, (std::string("Could not find ") + kLibrary).c_str());
    void* found[std::size(kEntries)];
    const char* missing = rux::LookUpAll(m_hModule, kEntries, found);
    RuxTimInfoOpen = reinterpret_cast<PFN_RuxTimInfoOpen>(found[0]);
    RuxTimInfoClose = reinterpret_cast<PFN_RuxTimInfoClose>(found[1]);
    RuxModLibOpen = reinterpret_cast<PFN_RuxModLibOpen>(found[2]);
    RuxModLibClose = reinterpret_cast<PFN_RuxModLibClose>(found[3]);
    if (missing)
        RUX_RAISE_TEXT(RuxErr::RuxTimInfoLib, (std::string("Could not locate ") + missing + "() function.").c_str());
}

void CRuxTimInfoLoad::Unload() {
    RuxTimInfoOpen = nullptr;
    RuxTimInfoClose = nullptr;
    RuxModLibOpen = nullptr;
    RuxModLibClose = nullptr;
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
