// The board configuration store of RuxCfg.dll, as far as its binders need it.
#pragma once

#include "RuxExport.h"

class IFCfg;

// A new store object, or null; freed only by RuxCfgClose.
RUX_EXTERN_C IFCfg* RuxCfgOpen();
RUX_EXTERN_C void RuxCfgClose(IFCfg* cfg);

typedef IFCfg* (*PFN_RuxCfgOpen)();
typedef void (*PFN_RuxCfgClose)(IFCfg*);
