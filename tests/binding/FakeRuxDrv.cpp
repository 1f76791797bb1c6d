/*
 * Exports the RuxDrv entry points, each returning a fixed value. A build that defines
 * OMIT_OPENBOARD, OMIT_GETFACTORY or OMIT_STOPSCAN leaves that entry out, so a loader binding the
 * library fails on exactly that name.
 */
#include "LoadNote.h"
#include "RuxDrv.h"

int RuxOpen() { return 0; }
void RuxClose() {}
#ifndef OMIT_OPENBOARD
IFRuxBoard* RuxOpenBoard(int) { return nullptr; }
#endif
int RuxCloseBoard(IFRuxBoard*) { return 0; }
// Reports 1 and leaves the buffer untouched.
int RuxGetBoardInfo(int, void*) { return 1; }
int RuxGetBoardCount() { return 0; }
int RuxGetError(char*, int) { return 0; }
void RuxSetRefreshCallback(RuxRefreshCallback, void*) {}
void RuxSetHWStatusCallback(RuxHWStatusCallback, void*) {}
int RuxGetBoardIndex(int) { return -1; }
uint32_t RuxGetDLLVer() { return 0; }
uint32_t RuxGetDLLBuildNo() { return 0; }
uint32_t RuxGetPluginVersion() { return 0; }
#ifndef OMIT_GETFACTORY
void* RuxGetFactory() { return nullptr; }
#endif
void RuxStartScan() {}
#ifndef OMIT_STOPSCAN
void RuxStopScan() {}
#endif
