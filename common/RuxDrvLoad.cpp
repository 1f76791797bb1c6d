#include "RuxDrvLoad.h"

#include <iterator>
#include <string>

#include "DynLib.h"
#include "RuxExc.h"

namespace {
constexpr const char* kLibrary = "RuxDrv.dll";
constexpr const char* kEntries[] = {
    "RuxOpen",          "RuxClose",         "RuxOpenBoard",        "RuxCloseBoard",
    "RuxGetBoardInfo",  "RuxGetBoardCount", "RuxGetError",         "RuxSetRefreshCallback",
    "RuxSetHWStatusCallback", "RuxGetBoardIndex", "RuxGetDLLVer", "RuxGetDLLBuildNo",
    "RuxGetPluginVersion", "RuxGetFactory", "RuxStartScan",        "RuxStopScan",
};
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
    if (m_hModule) return;
    m_hModule = rux::LoadLibraryByName(kLibrary);
    if (!m_hModule) RUX_RAISE_TEXT(RuxErr::RuxDrvLib, (std::string("Could not find ") + kLibrary).c_str());
    void* found[std::size(kEntries)];
    const char* missing = rux::LookUpAll(m_hModule, kEntries, found);
    RuxOpen = reinterpret_cast<PFN_RuxOpen>(found[0]);
    RuxClose = reinterpret_cast<PFN_RuxClose>(found[1]);
    RuxOpenBoard = reinterpret_cast<PFN_RuxOpenBoard>(found[2]);
    RuxCloseBoard = reinterpret_cast<PFN_RuxCloseBoard>(found[3]);
    RuxGetBoardInfo = reinterpret_cast<PFN_RuxGetBoardInfo>(found[4]);
    RuxGetBoardCount = reinterpret_cast<PFN_RuxGetBoardCount>(found[5]);
    RuxGetError = reinterpret_cast<PFN_RuxGetError>(found[6]);
    RuxSetRefreshCallback = reinterpret_cast<PFN_RuxSetRefreshCallback>(found[7]);
    RuxSetHWStatusCallback = reinterpret_cast<PFN_RuxSetHWStatusCallback>(found[8]);
    RuxGetBoardIndex = reinterpret_cast<PFN_RuxGetBoardIndex>(found[9]);
    RuxGetDLLVer = reinterpret_cast<PFN_RuxGetDLLVer>(found[10]);
    RuxGetDLLBuildNo = reinterpret_cast<PFN_RuxGetDLLBuildNo>(found[11]);
    RuxGetPluginVersion = reinterpret_cast<PFN_RuxGetPluginVersion>(found[12]);
    RuxGetFactory = reinterpret_cast<PFN_RuxGetFactory>(found[13]);
    RuxStartScan = reinterpret_cast<PFN_RuxStartScan>(found[14]);
    RuxStopScan = reinterpret_cast<PFN_RuxStopScan>(found[15]);
    // A loader that already exists keeps the library: its owner decides whether to discard it.
    if (missing) RUX_RAISE_TEXT(RuxErr::RuxDrvLib, (std::string("Could not locate ") + missing + "() function.").c_str());
}

void CRuxDrvLoad::Unload() {
    RuxOpen = nullptr;
    RuxClose = nullptr;
    RuxOpenBoard = nullptr;
    RuxCloseBoard = nullptr;
    RuxGetBoardInfo = nullptr;
    RuxGetBoardCount = nullptr;
    RuxGetError = nullptr;
    RuxSetRefreshCallback = nullptr;
    RuxSetHWStatusCallback = nullptr;
    RuxGetBoardIndex = nullptr;
    RuxGetDLLVer = nullptr;
    RuxGetDLLBuildNo = nullptr;
    RuxGetPluginVersion = nullptr;
    RuxGetFactory = nullptr;
    RuxStartScan = nullptr;
    RuxStopScan = nullptr;
    rux::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
}
