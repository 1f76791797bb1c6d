// The board manager library (libRuxBoard.so, "RuxBoardManager"): one system of
// the PCI and USB carriers of the machine, for host programs that need the flash
// partitions of a carrier without the flash-file manager.
//
//   IFRuxSystem* system = RuxSystemOpen();       // null: see RuxSystemError()
//   IFRuxBoard* board = system->OpenBoard(0);    // IFRuxBoard.h
//   ...
//   RuxSystemClose(system);                      // frees every board manager
#pragma once

#include <cstddef>
#include <cstdint>

#include "IFRuxBoard.h"
#include "RuxExport.h"

// Plain record, thrown by value inside the library and kept as a last error.
struct RUX_EXPORT RuxBoardExc {
    int32_t nLine;           // 77 for the library's own errors
    char szFile[128];        // "RuxBoardManager" for the library's own errors
    char szMessage[128];
    uint32_t nCode;
};
static_assert(sizeof(RuxBoardExc) == 264);
static_assert(offsetof(RuxBoardExc, szMessage) == 132);
static_assert(offsetof(RuxBoardExc, nCode) == 260);

// One carrier of the system, copied to callers. 48 bytes with 32-bit pointers.
struct SystemBoardRecord {
    char szDescription[32];  // the driver's board name (USB: the friendly name's first 32 characters)
    int32_t nBoardType;      // PCI: the driver's type; USB: the USB type code + 100
    int32_t nBus;            // 0 PCI, 1 USB
    int32_t nIndex;          // PCI boards 0..p-1, then USB boards p..p+u-1
    RuxBoardManager::IFRuxBoard* pBoard;  // null until first opened
};
static_assert(offsetof(SystemBoardRecord, nBoardType) == 32);
static_assert(offsetof(SystemBoardRecord, nIndex) == 40);

class IFRuxSystem {
public:
    virtual ~IFRuxSystem() {}
    virtual int GetBoardCount() = 0;
    // Copies every record when capacity holds them all, nothing otherwise; the
    // number of records copied.
    virtual int GetBoards(SystemBoardRecord* out, unsigned capacity) = 0;
    // An all-zero record for an index no board has.
    virtual SystemBoardRecord GetBoard(int index) = 0;
    // Created on first use, owned by the system; null on failure.
    virtual RuxBoardManager::IFRuxBoard* OpenBoard(int index) = 0;
};

// Null when neither carrier library can be used; RuxSystemError() tells why.
RUX_EXTERN_C IFRuxSystem* RuxSystemOpen();
// Also frees the error record of the last RuxSystemOpen. system may be null.
RUX_EXTERN_C void RuxSystemClose(IFRuxSystem* system);
// The record of the last RuxSystemOpen; null before the first and after RuxSystemClose.
RUX_EXTERN_C RuxBoardExc* RuxSystemError();

// When OpenBoard gave null because another program holds the carrier: 1, with
// "PROGRAM (pid P)" of the holder copied into text (cut to size); else 0.
RUX_EXTERN_C int RuxSystemCarrierHolder(IFRuxSystem* system, int index, char* text, int size);
// When OpenBoard gave null for another reason (the carrier's driver failed, its
// claim cannot be made): 1, with the reason copied into text (cut to size); else 0.
RUX_EXTERN_C int RuxSystemOpenError(IFRuxSystem* system, int index, char* text, int size);

typedef IFRuxSystem* (*PFN_RuxSystemOpen)();
typedef int (*PFN_RuxSystemCarrierHolder)(IFRuxSystem*, int, char*, int);
typedef int (*PFN_RuxSystemOpenError)(IFRuxSystem*, int, char*, int);
typedef void (*PFN_RuxSystemClose)(IFRuxSystem*);
typedef RuxBoardExc* (*PFN_RuxSystemError)();
