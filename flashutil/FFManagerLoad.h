// The program's own binding of the flash-file manager. Unlike the suite's other
// loaders it reports a missing library or entry point in a message box and lets
// the program decide what to do.
#pragma once

#include <string>

#include "IFSystem.h"

// Raised by Open when the library or its open function is missing.
struct LoadExc {};

class CRuxFFManagerLoad {
public:
    CRuxFFManagerLoad();
    virtual ~CRuxFFManagerLoad();
    CRuxFFManagerLoad(const CRuxFFManagerLoad&) = delete;
    CRuxFFManagerLoad& operator=(const CRuxFFManagerLoad&) = delete;

    IFSystem* Open(ScanStateCallback callback, intptr_t context, int timInfoArg);
    // Nothing happens without a close function.
    void Close(IFSystem* system);
    // "PROGRAM (pid P)" holding a carrier the manager refused; empty when it
    // cannot tell (an older manager has no such function).
    std::string CarrierHolder(IFSystem* system, int bus, int index);

private:
    void* m_hModule = nullptr;
    PFN_RuxFFManagerOpen m_open = nullptr;
    PFN_RuxFFManagerClose m_close = nullptr;
    PFN_RuxFFManagerCarrierHolder m_holder = nullptr;
};
