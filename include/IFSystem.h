// The flash-file manager's entry: carriers of both buses and the flash object of each.
// Loaded by name ("RuxFFManager.dll" -> libRuxFFManager.so); every operation is
// called from the program's user-interface thread.
#pragma once

#include <cstdint>

#include "RuxExport.h"

class IFFlash;

// Bus numbers of a carrier.
constexpr int kBusPci = 0;
constexpr int kBusUsb = 1;

// Scan states handed to the scan callback.
constexpr int kScanRunning = 1;
constexpr int kScanFinished = 2;

// Called on the manager's scan thread with the context given to RuxFFManagerOpen.
// The context is pointer-wide so a program can pass its window object.
typedef void (*ScanStateCallback)(intptr_t context, int state);

// Operations in slot order; failures reach the caller as CExc (caught as CFlashExc&)
// or, for a missing module description library, as RUXExc.
class IFSystem {
public:
    virtual ~IFSystem() {}
    // Starts a scan on the scan thread and returns at once.
    virtual void Refresh() = 0;
    // Both counts are 0 unless the PCI driver library is loaded.
    virtual void GetBoardCount(int* pciCount, int* usbCount) = 0;
    // Copies the 32 bytes of the board's name text; a size below 32 gets 32 back
    // and nothing is filled.
    virtual void GetBoardInfo(int bus, int index, char* info, int* size) = 0;
    virtual void Reserved5(int32_t a, int32_t b) = 0;                          // does nothing
    virtual void Reserved6(int32_t a, int32_t b, int32_t c, int32_t d) = 0;  // does nothing
    // The carrier's flash object, created on first request and owned by the system;
    // null for an unknown bus, an unloaded driver library or a board that cannot be opened.
    virtual IFFlash* GetFlash(int bus, int index) = 0;
};

// timInfoArg is handed unchanged to RuxTimInfoOpen; the program passes 0.
RUX_EXTERN_C IFSystem* RuxFFManagerOpen(ScanStateCallback callback, intptr_t context, int timInfoArg);
// Stops the threads and frees every flash object; null is ignored.
RUX_EXTERN_C void RuxFFManagerClose(IFSystem* system);

// When GetFlash gave null because another program holds the carrier: 1, with
// "PROGRAM (pid P)" of the holder copied into text (cut to size); else 0.
RUX_EXTERN_C int RuxFFManagerCarrierHolder(IFSystem* system, int bus, int index, char* text, int size);

typedef IFSystem* (*PFN_RuxFFManagerOpen)(ScanStateCallback, intptr_t, int);
typedef int (*PFN_RuxFFManagerCarrierHolder)(IFSystem*, int, int, char*, int);
typedef void (*PFN_RuxFFManagerClose)(IFSystem*);
