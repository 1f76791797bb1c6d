// Run-time binding of the PCI carrier driver library (RuxDrv.dll).
#pragma once

#include "RuxDrv.h"

class CRuxDrvLoad {
public:
    // Loads the library and binds every entry point; raises RuxExcept 0x80001
    // ("Could not find RuxDrv.dll", "Could not locate <name>() function.").
    CRuxDrvLoad();
    virtual ~CRuxDrvLoad();
    CRuxDrvLoad(const CRuxDrvLoad&) = delete;
    CRuxDrvLoad& operator=(const CRuxDrvLoad&) = delete;

    // Does nothing when already loaded; raises as the constructor does.
    void Load();
    // Unloads and clears every entry point.
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }

    // In lookup and check order.
    PFN_RuxOpen RuxOpen = nullptr;
    PFN_RuxClose RuxClose = nullptr;
    PFN_RuxOpenBoard RuxOpenBoard = nullptr;
    PFN_RuxCloseBoard RuxCloseBoard = nullptr;
    PFN_RuxGetBoardInfo RuxGetBoardInfo = nullptr;
    PFN_RuxGetBoardCount RuxGetBoardCount = nullptr;
    PFN_RuxGetError RuxGetError = nullptr;
    PFN_RuxSetRefreshCallback RuxSetRefreshCallback = nullptr;
    PFN_RuxSetHWStatusCallback RuxSetHWStatusCallback = nullptr;
    PFN_RuxGetBoardIndex RuxGetBoardIndex = nullptr;
    PFN_RuxGetDLLVer RuxGetDLLVer = nullptr;
    PFN_RuxGetDLLBuildNo RuxGetDLLBuildNo = nullptr;
    PFN_RuxGetPluginVersion RuxGetPluginVersion = nullptr;
    PFN_RuxGetFactory RuxGetFactory = nullptr;
    PFN_RuxStartScan RuxStartScan = nullptr;
    PFN_RuxStopScan RuxStopScan = nullptr;

    void* m_hModule = nullptr;
};
