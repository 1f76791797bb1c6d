// The PCI carrier driver library (libRuxDrv.so): its entry points, the board
// object it hands out and the hardware status object it reports through.
//
// Callers know the board and status operations only by their position in the
// table of operations, so the order of the virtual functions below is the
// interface. Position 1 is the first virtual function; the virtual destructor is
// declared last so that it takes no position in front of the operations (with
// this compiler a virtual destructor fills two slots, which must come after
// every operation a caller reaches by position). Never reorder, never insert.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuxExport.h"

// Filled by RuxGetBoardInfo. Callers pass at least 56 bytes and rely on the
// type, the name and the board number; the library never writes past 56 bytes.
struct RuxBoardInfo {
    uint32_t nType;            // carrier type number
    char szName[32];           // NUL-terminated, cut to 31 characters
    uint32_t nBoardNumber;     // number set on the carrier's switches
    uint32_t nVersion;         // the carrier's version word (see IFRuxBoard)
    uint32_t nBus;             // 0: PCI
    uint32_t nSlot;            // index in the library's board list
    uint32_t nFlashExponent;   // module flash size is 2^n bytes; 0 when unknown
};
static_assert(sizeof(RuxBoardInfo) == 56);
static_assert(offsetof(RuxBoardInfo, szName) == 4);
static_assert(offsetof(RuxBoardInfo, nBoardNumber) == 36);

// Status values of IFRuxHWStatus::GetStatus.
constexpr int kRuxHWOn = 1;
constexpr int kRuxHWOff = 2;

// Handed to the hardware status callback, valid only during the call.
class IFRuxHWStatus {
public:
    virtual int GetBoardIndex() = 0;   // 1st: index in the board list
    virtual int GetBoardType() = 0;    // 2nd: carrier type number
    virtual int GetStatus() = 0;       // 3rd: kRuxHWOn or kRuxHWOff
    virtual ~IFRuxHWStatus() {}

protected:
    IFRuxHWStatus() = default;
};

// Flash port word protocol (32-bit little-endian words written with WritePort):
//  - a pair (address, value) with bit 31 of the address clear is one flash bus write;
//  - a word (address | 0x80000000) queues one answer word whose low byte is the
//    flash byte at that address; ReadPort returns queued answers in order;
//  - the word 0xC0000000 queues the version word: bits 0-7 revision, bits 8-15
//    version, bits 16-18 active partition (the image the FPGA was last configured
//    from, by a partition switch or a reconfiguration);
//  - the pair (0x40000000 | partition, 0xF0) switches to that partition.
constexpr uint32_t kRuxPortRead = 0x80000000;
constexpr uint32_t kRuxPortVersion = 0xC0000000;
constexpr uint32_t kRuxPortPartition = 0x40000000;
constexpr uint32_t kRuxPortPartitionValue = 0xF0;

// Reconfiguration registers of region 1: the image number (0-7) at 0x80, then
// 0x80000000 at 4 starts the FPGA configuration from the 8 MiB slot of that image.
constexpr int kRuxRegionConfig = 1;
constexpr uint32_t kRuxRegImage = 0x80;
constexpr uint32_t kRuxRegControl = 4;
constexpr uint32_t kRuxControlConfigure = 0x80000000;
constexpr uint32_t kRuxImageSlotSize = 0x800000;

// A carrier. Port and register operations raise RuxExcept (RuxExc.h) when the
// carrier fails the transfer: callers ignore the results, so a failure that only
// returned a code would be taken for success.
class IFRuxBoard {
public:
    virtual int Init() = 0;                                                   // 1st: reset, once after open
    virtual int GetBoardIndex() = 0;                                          // 2nd
    virtual int GetBoardType() = 0;                                           // 3rd
    virtual int GetBoardNumber() = 0;                                         // 4th
    virtual int GetName(char* text, int size) = 0;                            // 5th: 0 = copied
    virtual int ReadRegister(int region, uint32_t offset, uint32_t* value) = 0;   // 6th: 0 = read
    virtual int WriteRegister(int region, uint32_t offset, uint32_t value) = 0;   // 7th: 0 = written
    virtual int ReadMemory(int region, uint32_t offset, void* buffer, int count) = 0;         // 8th
    virtual int WriteMemory(int region, uint32_t offset, const void* buffer, int count) = 0;  // 9th
    virtual int GetRegionSize(int region) = 0;                                // 10th
    virtual int GetHWStatus() = 0;                                            // 11th: kRuxHWOn/kRuxHWOff
    virtual uint32_t GetVersionWord() = 0;                                    // 12th
    virtual int GetFlashExponent() = 0;                                       // 13th
    virtual int GetPendingWords() = 0;                                        // 14th: answers waiting on the port
    virtual int ReadPort(void* buffer, int count) = 0;                        // 15th: bytes read
    virtual int WritePort(const void* buffer, int count) = 0;                 // 16th: bytes written
    virtual int CancelTransfer() = 0;                                         // 17th: 0 = nothing was hung, 1 = released
    virtual ~IFRuxBoard() {}

protected:
    IFRuxBoard() = default;
};

typedef void (*RuxHWStatusCallback)(IFRuxHWStatus* status, void* context);
typedef void (*RuxRefreshCallback)(void* context);

RUX_EXTERN_C int RuxOpen();                       // 0 = open
RUX_EXTERN_C void RuxClose();
RUX_EXTERN_C IFRuxBoard* RuxOpenBoard(int index);  // null when there is no such carrier
RUX_EXTERN_C int RuxCloseBoard(IFRuxBoard* board); // board objects stay valid until RuxClose
RUX_EXTERN_C int RuxGetBoardInfo(int index, void* info);  // 0 = filled (56 bytes)
RUX_EXTERN_C int RuxGetBoardCount();
RUX_EXTERN_C int RuxGetError(char* text, int size);       // last error code, text copied bounded
RUX_EXTERN_C void RuxSetRefreshCallback(RuxRefreshCallback callback, void* context);
RUX_EXTERN_C void RuxSetHWStatusCallback(RuxHWStatusCallback callback, void* context);
RUX_EXTERN_C int RuxGetBoardIndex(int boardNumber);       // -1 when none
RUX_EXTERN_C uint32_t RuxGetDLLVer();
RUX_EXTERN_C uint32_t RuxGetDLLBuildNo();
RUX_EXTERN_C uint32_t RuxGetPluginVersion();
RUX_EXTERN_C void* RuxGetFactory();                       // null: no plug-ins
// Bracket an FPGA reconfiguration: the carrier briefly drops its power-good line
// while the FPGA loads, so hardware status reports are held back in between.
RUX_EXTERN_C void RuxStartScan();
RUX_EXTERN_C void RuxStopScan();

typedef int (*PFN_RuxOpen)();
typedef void (*PFN_RuxClose)();
typedef IFRuxBoard* (*PFN_RuxOpenBoard)(int);
typedef int (*PFN_RuxCloseBoard)(IFRuxBoard*);
typedef int (*PFN_RuxGetBoardInfo)(int, void*);
typedef int (*PFN_RuxGetBoardCount)();
typedef int (*PFN_RuxGetError)(char*, int);
typedef void (*PFN_RuxSetRefreshCallback)(RuxRefreshCallback, void*);
typedef void (*PFN_RuxSetHWStatusCallback)(RuxHWStatusCallback, void*);
typedef int (*PFN_RuxGetBoardIndex)(int);
typedef uint32_t (*PFN_RuxGetDLLVer)();
typedef uint32_t (*PFN_RuxGetDLLBuildNo)();
typedef uint32_t (*PFN_RuxGetPluginVersion)();
typedef void* (*PFN_RuxGetFactory)();
typedef void (*PFN_RuxStartScan)();
typedef void (*PFN_RuxStopScan)();
