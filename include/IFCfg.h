// The board configuration store of RuxCfg.dll: boards, their modules in site order
// and their processors with the Code Composer Studio settings of each.
#pragma once

#include <cstdint>

#include "RuxExport.h"
#include "StackException.h"

// Results: 0 done, 1 bad board index (or bad module index, or an empty text for a
// text getter), 2 bad processor index. A size argument is the caller's buffer size
// in bytes on entry and the size the text needs (with its terminator) on return.
// SaveStack and LoadStack raise CStackException.
class IFCfg {
public:
    virtual int32_t SetBoardCount(uint32_t count) = 0;
    virtual int32_t GetBoardCount(uint32_t* count) = 0;
    virtual int32_t ClearBoard(uint32_t board, bool full) = 0;
    virtual int32_t SetBoardType(uint32_t board, int32_t type) = 0;
    virtual int32_t GetBoardType(uint32_t board, int32_t* type) = 0;
    virtual int32_t SetBoardName(uint32_t board, const char* name) = 0;
    virtual int32_t GetBoardName(uint32_t board, char* buffer, uint32_t* size) = 0;
    virtual int32_t AddTim(uint32_t board, const char* moduleName, uint32_t processorCount) = 0;
    virtual int32_t GetTimCount(uint32_t board, uint32_t* count) = 0;
    virtual int32_t GetProcCount(uint32_t board, uint32_t* count) = 0;
    virtual int32_t SetProcCcsDriver(uint32_t board, uint32_t processor, const char* text) = 0;
    virtual int32_t GetProcCcsDriver(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) = 0;
    virtual int32_t SetProcCcsInternal(uint32_t board, uint32_t processor, const char* text) = 0;
    virtual int32_t GetProcCcsInternal(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) = 0;
    virtual int32_t SetProcCcsType(uint32_t board, uint32_t processor, const char* text) = 0;
    virtual int32_t GetProcCcsType(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) = 0;
    virtual int32_t SetProcName(uint32_t board, uint32_t processor, const char* text) = 0;
    virtual int32_t GetProcName(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) = 0;
    virtual int32_t GetTimName(uint32_t board, uint32_t module, char* buffer, uint32_t* size) = 0;
    virtual int32_t ClearAll(bool full) = 0;
    virtual int32_t SetMaster(uint32_t board, int32_t master) = 0;
    virtual int32_t GetMaster(uint32_t board) = 0;
    virtual int32_t SaveStack(const char* path) = 0;
    virtual int32_t LoadStack(const char* path) = 0;
    // Last in the table, as the store's binders expect.
    virtual ~IFCfg() {}
};

// A new store object, or null; freed only by RuxCfgClose.
RUX_EXTERN_C IFCfg* RuxCfgOpen();
RUX_EXTERN_C void RuxCfgClose(IFCfg* cfg);

typedef IFCfg* (*PFN_RuxCfgOpen)();
typedef void (*PFN_RuxCfgClose)(IFCfg*);
