// Device control of RuxDevCon.dll: disabling, enabling and re-enumerating
// devices chosen by an identifier pattern.
#pragma once

#include "RuxExport.h"

class IFDevCon {
public:
    virtual int Enable(const char* id) = 0;
    virtual int Disable(const char* id) = 0;
    virtual int Rescan() = 0;   // 0 success, 2 failure
    virtual ~IFDevCon() {}
};

// A new object, or null; freed only by RuxDevConClose.
RUX_EXTERN_C IFDevCon* RuxDevConOpen();
RUX_EXTERN_C void RuxDevConClose(IFDevCon* devcon);

typedef IFDevCon* (*PFN_RuxDevConOpen)();
typedef void (*PFN_RuxDevConClose)(IFDevCon*);
