/*
 * Exports the USB driver entry points with fixed failing answers: opening reports 1, board info
 * reports 3, and no board ever opens.
 */
#include "LoadNote.h"
#include "RuxDrvUsb.h"

int RuxUsbOpen(intptr_t) { return 1; }
int RuxUsbClose() { return 0; }
IFHwUsb* RuxUsbOpenBoard(unsigned) { return nullptr; }
void RuxUsbCloseBoard(unsigned) {}
int RuxUsbGetBoardCount() { return 0; }
int RuxUsbGetBoardIndex(int) { return -1; }
int RuxUsbGetBoardInfo(unsigned, UsbBoardInfo*) { return 3; }
const char* RuxUsbGetError(int) { return "Unknown error"; }
void RuxUsbSetRefreshCallback(RuxUsbRefreshCallback, void*) {}
void RuxUsbSetHWStatusCallback(RuxUsbHWStatusCallback, void*) {}
