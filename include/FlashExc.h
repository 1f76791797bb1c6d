// The flash-file manager's exception: the only failure that reaches the program.
#pragma once

#include <cstdint>

#include "RuxExport.h"

class RUX_EXPORT CFlashExc {
public:
    virtual const char* GetErrorText() = 0;

    int32_t nLine = 0;
    char szFile[128] = {};     // raising unit: "Flash", "BlockFpga" or "System"
    char szMessage[128] = {};  // optional detail, empty when none
    uint32_t nError = 0;

protected:
    CFlashExc() = default;
    CFlashExc(const CFlashExc&) = default;
    CFlashExc& operator=(const CFlashExc&) = default;
    ~CFlashExc() = default;
};

class RUX_EXPORT CExc : public CFlashExc {
public:
    CExc() = default;
    CExc(const CExc&) = default;
    CExc& operator=(const CExc&) = default;
    const char* GetErrorText() override;  // "Unknown error" for codes outside the table
    virtual ~CExc();
};

// Text of a manager code, shared by CExc::GetErrorText and callers without a record.
const char* FlashErrorText(uint32_t code);

// Builds and throws a CExc; detail is a printf format (may be null).
[[noreturn]] void RaiseCExc(uint32_t code, const char* unit, int line, const char* detailFormat = nullptr, ...)
    __attribute__((format(printf, 4, 5)));

#define CEXC_RAISE(code, unit, ...) RaiseCExc((code), (unit), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
