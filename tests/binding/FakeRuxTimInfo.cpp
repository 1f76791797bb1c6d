#include "LoadNote.h"
#include "RuxTimInfo.h"

// 42 marks this stand-in, so a test can see it reached the right library.
IFTimInfo* RuxTimInfoOpen(int) { return reinterpret_cast<IFTimInfo*>(42); }
void RuxTimInfoClose(IFTimInfo*) {}
void* RuxModLibOpen(const char*) { return nullptr; }
void RuxModLibClose(void*) {}
