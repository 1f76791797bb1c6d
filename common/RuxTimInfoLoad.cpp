/*
 * Loads RuxTimInfo.dll and binds four entry points, RuxTimInfoOpen/Close and RuxModLibOpen/Close,
 * to the loader's members in kEntries order. The constructor unloads and rethrows on any failure.
 * Unload nulls the pointers before freeing the handle and clearing it.
 */
#include "RuxTimInfoLoad.h"

#include <iterator>

#include "LibraryLoad.h"

namespace {
constexpr const char* kLibrary = "RuxTimInfo.dll";
constexpr const char* kEntries[] = {"RuxTimInfoOpen", "RuxTimInfoClose", "RuxModLibOpen", "RuxModLibClose"};

// In table order; all null unbinds.
void Bind(CRuxTimInfoLoad& l, void* const* e) {
    l.RuxTimInfoOpen = reinterpret_cast<PFN_RuxTimInfoOpen>(e[0]);
    l.RuxTimInfoClose = reinterpret_cast<PFN_RuxTimInfoClose>(e[1]);
    l.RuxModLibOpen = reinterpret_cast<PFN_RuxModLibOpen>(e[2]);
    l.RuxModLibClose = reinterpret_cast<PFN_RuxModLibClose>(e[3]);
}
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
    rux::LoadAndBind(m_hModule, kLibrary, kEntries, RuxErr::RuxTimInfoLib,
                     [this](void* const* e) { Bind(*this, e); }, __FILE__, __LINE__);
}

void CRuxTimInfoLoad::Unload() {
    // One null per entry name, so Bind clears all four members.
    void* const none[std::size(kEntries)] = {};
    Bind(*this, none);
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
