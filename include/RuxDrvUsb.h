// The exported functions of the USB carrier driver library (libRuxDrvUsb.so)
// and their pointer types for the run-time binders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IFHwUsb.h"
#include "RuxExport.h"

// Filled by RuxUsbGetBoardInfo; callers allocate it.
struct UsbBoardInfo {
    int32_t nType;        // board type code from the vendor and product id
    char szName[256];     // the device's friendly name, zero-padded
    int32_t nAddress;     // USB address when listed
    int32_t nStatus;      // fresh presence check: 1 present, 2 absent
    int32_t nAccess;      // 0 not claimed, 1 claimed by this process, 2 claim refused
    int32_t nPresent;     // 1 when the last presence check succeeded
};
static_assert(sizeof(UsbBoardInfo) == 276);
static_assert(offsetof(UsbBoardInfo, szName) == 4);
static_assert(offsetof(UsbBoardInfo, nAddress) == 260);

// Window arguments of RuxUsbOpen: the library's own notification window, none,
// or any other value for a caller's window.
constexpr intptr_t kRuxUsbOwnWindow = 0;
constexpr intptr_t kRuxUsbNoWindow = -1;

typedef void (*RuxUsbRefreshCallback)(void* context);
typedef void (*RuxUsbHWStatusCallback)(IFHwUsb* board, void* context);

// 0 open (also when it already was), 1 no carrier found.
RUX_EXTERN_C int RuxUsbOpen(intptr_t window);
RUX_EXTERN_C int RuxUsbClose();
// Null when the index is beyond the list, the carrier is claimed elsewhere or not open.
RUX_EXTERN_C IFHwUsb* RuxUsbOpenBoard(unsigned index);
RUX_EXTERN_C void RuxUsbCloseBoard(unsigned index);
RUX_EXTERN_C int RuxUsbGetBoardCount();
// List position of the board with that USB address, or -1.
RUX_EXTERN_C int RuxUsbGetBoardIndex(int address);
// 0, or 3 when the index is beyond the list.
RUX_EXTERN_C int RuxUsbGetBoardInfo(unsigned index, UsbBoardInfo* info);
RUX_EXTERN_C const char* RuxUsbGetError(int code);
RUX_EXTERN_C void RuxUsbSetRefreshCallback(RuxUsbRefreshCallback callback, void* context);
RUX_EXTERN_C void RuxUsbSetHWStatusCallback(RuxUsbHWStatusCallback callback, void* context);
// Always 0.
RUX_EXTERN_C int RuxUsbGetDLLVer(int* major, int* minor, int* third);

typedef int (*PFN_RuxUsbOpen)(intptr_t);
typedef int (*PFN_RuxUsbClose)();
typedef IFHwUsb* (*PFN_RuxUsbOpenBoard)(unsigned);
typedef void (*PFN_RuxUsbCloseBoard)(unsigned);
typedef int (*PFN_RuxUsbGetBoardCount)();
typedef int (*PFN_RuxUsbGetBoardIndex)(int);
typedef int (*PFN_RuxUsbGetBoardInfo)(unsigned, UsbBoardInfo*);
typedef const char* (*PFN_RuxUsbGetError)(int);
typedef void (*PFN_RuxUsbSetRefreshCallback)(RuxUsbRefreshCallback, void*);
typedef void (*PFN_RuxUsbSetHWStatusCallback)(RuxUsbHWStatusCallback, void*);
typedef int (*PFN_RuxUsbGetDLLVer)(int*, int*, int*);
