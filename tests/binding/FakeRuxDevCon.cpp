/*
 * Exports the RuxDevCon entry points with fixed results, noting each load.
 */
#include "IFDevCon.h"
#include "LoadNote.h"

IFDevCon* RuxDevConOpen() { return nullptr; }
void RuxDevConClose(IFDevCon*) {}
