#include "RuxDevConLoad.h"

#include <iterator>

#include "LibraryLoad.h"

namespace {
constexpr const char* kLibrary = "RuxDevCon.dll";
constexpr const char* kEntries[] = {"RuxDevConOpen", "RuxDevConClose"};

// In table order; all null unbinds.
void Bind(CRuxDevConLoad& l, void* const* e) {
    l.RuxDevConOpen = reinterpret_cast<PFN_RuxDevConOpen>(e[0]);
    l.RuxDevConClose = reinterpret_cast<PFN_RuxDevConClose>(e[1]);
}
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
    rux::LoadAndBind(m_hModule, kLibrary, kEntries, RuxErr::RuxDevConLib,
                     [this](void* const* e) { Bind(*this, e); }, __FILE__, __LINE__);
}

void CRuxDevConLoad::Unload() {
    void* const none[std::size(kEntries)] = {};
    Bind(*this, none);
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
