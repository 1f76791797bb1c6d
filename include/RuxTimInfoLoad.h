// Run-time binding of the module description library (RuxTimInfo.dll).
#pragma once

#include "RuxTimInfo.h"

class CRuxTimInfoLoad {
public:
    // Loads the library and binds every entry point; raises RuxExcept 0x80002
    // ("Could not find RuxTimInfo.dll", "Could not locate <name>() function.").
    CRuxTimInfoLoad();
    virtual ~CRuxTimInfoLoad();
    CRuxTimInfoLoad(const CRuxTimInfoLoad&) = delete;
    CRuxTimInfoLoad& operator=(const CRuxTimInfoLoad&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }

    PFN_RuxTimInfoOpen RuxTimInfoOpen = nullptr;
    PFN_RuxTimInfoClose RuxTimInfoClose = nullptr;
    PFN_RuxModLibOpen RuxModLibOpen = nullptr;
    PFN_RuxModLibClose RuxModLibClose = nullptr;

    void* m_hModule = nullptr;
};
