/*
 * Loads RuxDrv.dll and binds its sixteen entry points, from RuxOpen to RuxStopScan, to the
 * loader's members by their position in kEntries. The constructor loads at once. On any exception
 * it runs Unload, which nulls every pointer, frees the handle and clears it, and then lets the
 * exception go on. The destructor runs the same Unload.
 */
#include "RuxDrvLoad.h"

#include <iterator>

#include "LibraryLoad.h"

namespace {
constexpr const char* kLibrary = "RuxDrv.dll";
// This order is the contract with Bind: e[0] is RuxOpen, e[15] is RuxStopScan. Adding or moving a
// name means changing the matching index in Bind.
constexpr const char* kEntries[] = {
    "RuxOpen",          "RuxClose",         "RuxOpenBoard",        "RuxCloseBoard",
    "RuxGetBoardInfo",  "RuxGetBoardCount", "RuxGetError",         "RuxSetRefreshCallback",
    "RuxSetHWStatusCallback", "RuxGetBoardIndex", "RuxGetDLLVer", "RuxGetDLLBuildNo",
    "RuxGetPluginVersion", "RuxGetFactory", "RuxStartScan",        "RuxStopScan",
};

// In table order; all null unbinds.
void Bind(CRuxDrvLoad& l, void* const* e) {
    // Every member is overwritten, so a null table leaves no stale pointer from an earlier load.
    l.RuxOpen = reinterpret_cast<PFN_RuxOpen>(e[0]);
    l.RuxClose = reinterpret_cast<PFN_RuxClose>(e[1]);
    l.RuxOpenBoard = reinterpret_cast<PFN_RuxOpenBoard>(e[2]);
    l.RuxCloseBoard = reinterpret_cast<PFN_RuxCloseBoard>(e[3]);
    l.RuxGetBoardInfo = reinterpret_cast<PFN_RuxGetBoardInfo>(e[4]);
    l.RuxGetBoardCount = reinterpret_cast<PFN_RuxGetBoardCount>(e[5]);
    l.RuxGetError = reinterpret_cast<PFN_RuxGetError>(e[6]);
    l.RuxSetRefreshCallback = reinterpret_cast<PFN_RuxSetRefreshCallback>(e[7]);
    l.RuxSetHWStatusCallback = reinterpret_cast<PFN_RuxSetHWStatusCallback>(e[8]);
    l.RuxGetBoardIndex = reinterpret_cast<PFN_RuxGetBoardIndex>(e[9]);
    l.RuxGetDLLVer = reinterpret_cast<PFN_RuxGetDLLVer>(e[10]);
    l.RuxGetDLLBuildNo = reinterpret_cast<PFN_RuxGetDLLBuildNo>(e[11]);
    l.RuxGetPluginVersion = reinterpret_cast<PFN_RuxGetPluginVersion>(e[12]);
    l.RuxGetFactory = reinterpret_cast<PFN_RuxGetFactory>(e[13]);
    l.RuxStartScan = reinterpret_cast<PFN_RuxStartScan>(e[14]);
    l.RuxStopScan = reinterpret_cast<PFN_RuxStopScan>(e[15]);
}
}  // namespace

CRuxDrvLoad::CRuxDrvLoad() {
    try {
        Load();
    } catch (...) {
        // No object is left to own a library that lacks an entry point.
        Unload();
        throw;
    }
}

CRuxDrvLoad::~CRuxDrvLoad() { Unload(); }

void CRuxDrvLoad::Load() {
    // A loader that already exists keeps the library: its owner decides whether to discard it.
    rux::LoadAndBind(m_hModule, kLibrary, kEntries, RuxErr::RuxDrvLib, [this](void* const* e) { Bind(*this, e); },
                     __FILE__, __LINE__);
}

void CRuxDrvLoad::Unload() {
    // One null for each of the sixteen slots.
    void* const none[std::size(kEntries)] = {};
    Bind(*this, none);
    rux::FreeLibraryHandle(m_hModule);
    // Cleared after the free, so the member never keeps a released handle.
    m_hModule = nullptr;
}
