// The entry points of RuxCfg.dll, bound by name by its callers.
#include <new>

#include "Cfg.h"
#include "CfgCCS.h"
#include "RuxExc.h"

RUX_EXTERN_C IFCfg* RuxCfgOpen() { return new (std::nothrow) CCfg(); }

RUX_EXTERN_C void RuxCfgClose(IFCfg* cfg) { delete cfg; }

// Raises RUXExc: RuxDrv's binding errors, or the opening sequence's.
RUX_EXTERN_C IFCfgCCS* RuxCfgCCSOpen(CfgCCSCallback callback, uint32_t value) {
    auto setup = std::make_unique<CCfgCCS>(callback, value);
    setup->Open();
    return setup.release();
}

RUX_EXTERN_C void RuxCfgCCSClose(IFCfgCCS* setup) { delete setup; }
