// The Code Composer Studio setup writer of RuxCfg.dll.
#pragma once

#include <cstdint>

#include "RuxExport.h"

// Failures are raised as RuxExcept (caught as RUXExc&).
class IFCfgCCS {
public:
    virtual ~IFCfgCCS() {}
    virtual int InvokeSetup() = 0;
    virtual void WriteSetup() = 0;
    virtual bool CheckSetup() = 0;
};

// Told of the setup server's notifications, with the value given at opening.
typedef void (*CfgCCSCallback)(uint32_t value);

RUX_EXTERN_C IFCfgCCS* RuxCfgCCSOpen(CfgCCSCallback callback, uint32_t value);
RUX_EXTERN_C void RuxCfgCCSClose(IFCfgCCS* setup);

typedef IFCfgCCS* (*PFN_RuxCfgCCSOpen)(CfgCCSCallback, uint32_t);
typedef void (*PFN_RuxCfgCCSClose)(IFCfgCCS*);
