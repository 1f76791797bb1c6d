// The module description library (libRuxTimInfo.so): its entry points, the
// information object and the module descriptions it hands out.
//
// Callers know the operations only by their position in the table of
// operations, so the order of the virtual functions below is the interface.
// Position 1 is the first virtual function; the virtual destructor is declared
// last so that it takes no position in front of the operations. Never reorder,
// never insert.
//
// Every operation may raise TimExc (a malformed description, text naming the
// file and line) or except_int_not_found (TimExc.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuxExport.h"
#include "TimExc.h"

// One numbered record of a description, e.g. "Memory" record n: a block of the
// module's memory space. nId belongs to the caller and is left as it was.
struct TIMRec {
    uint32_t nId;
    uint32_t nStart;
    uint32_t nLength;
    uint32_t nFlags;       // "Flags" of the record, 0 when absent
    char szName[32];       // NUL-terminated, cut to fit
    char szType[32];
    char szComment[64];
};
static_assert(sizeof(TIMRec) == 144);
static_assert(offsetof(TIMRec, szName) == 16);

class IFTimModule {
public:
    virtual int GetIndex() = 0;                    // 1st: index in the information object
    virtual const char* GetName() = 0;             // 2nd: module type name, e.g. "RUX402"
    virtual const char* GetFileName() = 0;         // 3rd: the description file
    // 4th: record `n` of the kind `name` ("Memory"): 0 = filled, 1 = there is none.
    virtual int GetRecord(const char* name, TIMRec* record, int n) = 0;
    // 5th: integer value (decimal or 0x hex); flags is 0. Raises except_int_not_found
    // when the key is missing and TimExc when its value is not a number.
    virtual int GetInt(const char* key, int flags) = 0;
    // 6th: text value, "" when the key is missing; flags is 0.
    virtual const char* GetString(const char* key, int flags) = 0;
    virtual int HasKey(const char* key) = 0;       // 7th: 1 when present
    virtual ~IFTimModule() {}

protected:
    IFTimModule() = default;
};

class IFTimInfo {
public:
    virtual int GetVersion() = 0;                              // 1st
    virtual const char* GetPath() = 0;                         // 2nd: folder the descriptions came from
    virtual int GetModuleCount() = 0;                          // 3rd
    // 4th: null when unknown; raises TimExc when that module's file is malformed.
    virtual IFTimModule* GetModuleByName(const char* name) = 0;
    virtual IFTimModule* GetModule(int index) = 0;             // 5th: null outside 0..count-1
    // 6th: first load error ("file:line: reason"), "" when every file was read.
    virtual const char* GetLoadError() = 0;
    // 7th: name of the module type with that "TimType"; "Unknown" when none has it.
    virtual const char* GetTypeName(int type) = 0;
    virtual IFTimModule* GetModuleByType(int type) = 0;        // 8th: null when unknown
    virtual ~IFTimInfo() {}

protected:
    IFTimInfo() = default;
};

// Reads the descriptions (*.tim) of RUX_TIM_PATH, else of the shipped folder.
// flags is 0. Null only when memory is short; every call gives a new object.
RUX_EXTERN_C IFTimInfo* RuxTimInfoOpen(int flags);
RUX_EXTERN_C void RuxTimInfoClose(IFTimInfo* info);
// Module libraries are not supported: open gives null.
RUX_EXTERN_C void* RuxModLibOpen(const char* name);
RUX_EXTERN_C void RuxModLibClose(void* library);

typedef IFTimInfo* (*PFN_RuxTimInfoOpen)(int);
typedef void (*PFN_RuxTimInfoClose)(IFTimInfo*);
typedef void* (*PFN_RuxModLibOpen)(const char*);
typedef void (*PFN_RuxModLibClose)(void*);
