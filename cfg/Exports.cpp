// The entry points of RuxCfg.dll, bound by name by its callers.
#include <new>

#include "Cfg.h"

RUX_EXTERN_C IFCfg* RuxCfgOpen() { return new (std::nothrow) CCfg(); }

RUX_EXTERN_C void RuxCfgClose(IFCfg* cfg) { delete cfg; }
