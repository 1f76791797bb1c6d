// Run-time binding of the board configuration library (RuxCfg.dll).
#pragma once

#include "IFCfg.h"
#include "IFCfgCCS.h"

class CRuxCfgLoad {
public:
    // Loads the library and binds every entry point; raises RuxExcept 0x80003
    // ("Could not find RuxCfg.dll", "Could not locate <name>() function.").
    CRuxCfgLoad();
    virtual ~CRuxCfgLoad();
    CRuxCfgLoad(const CRuxCfgLoad&) = delete;
    CRuxCfgLoad& operator=(const CRuxCfgLoad&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }

    PFN_RuxCfgOpen RuxCfgOpen = nullptr;
    PFN_RuxCfgClose RuxCfgClose = nullptr;
    PFN_RuxCfgCCSOpen RuxCfgCCSOpen = nullptr;
    PFN_RuxCfgCCSClose RuxCfgCCSClose = nullptr;

    void* m_hModule = nullptr;
};
