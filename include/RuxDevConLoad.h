// Run-time binding of the device control library (RuxDevCon.dll).
#pragma once

#include "IFDevCon.h"

class CRuxDevConLoad {
public:
    // Loads the library and binds every entry point; raises RuxExcept 0x80008
    // ("Could not find RuxDevCon.dll", "Could not locate <name>() function.").
    CRuxDevConLoad();
    virtual ~CRuxDevConLoad();
    CRuxDevConLoad(const CRuxDevConLoad&) = delete;
    CRuxDevConLoad& operator=(const CRuxDevConLoad&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return m_hModule != nullptr; }

    PFN_RuxDevConOpen RuxDevConOpen = nullptr;
    PFN_RuxDevConClose RuxDevConClose = nullptr;

    void* m_hModule = nullptr;
};
