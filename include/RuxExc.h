// The suite-wide exception record and its error table.
#pragma once

#include <cstdint>

#include "RuxExport.h"

// Plain record, copied bytewise; every text field is NUL-terminated.
struct RUX_EXPORT RUXExc {
    uint32_t nError;
    int32_t nLine;
    char szFile[1024];
    int32_t nAddition;
    char szMessage[1024];
};
static_assert(sizeof(RUXExc) == 2060);

// What raisers throw; handlers catch RUXExc&.
struct RUX_EXPORT RuxExcept : RUXExc {};

// Table text for e.nError; "Unknown error." when the code has none.
const char* GetErrorText(RUXExc e);

// Builds a record (unit name truncated to 1023 characters) without throwing it.
RuxExcept MakeRuxExcept(uint32_t code, const char* message, const char* unit, int line);

// Raise with the table text (engine, USB driver).
[[noreturn]] void RaiseRuxExcept(uint32_t code, const char* unit, int line);
// Raise with the raiser's own text (loaders, configuration library).
[[noreturn]] void RaiseRuxExceptText(uint32_t code, const char* message, const char* unit, int line);

// A handler that cleaned up passes the failure on as a copy of the base record,
// so outer handlers see RUXExc, never RuxExcept.
[[noreturn]] inline void RethrowCopy(const RUXExc& e) {
    RUXExc copy = e;
    throw copy;
}

#define RUX_RAISE(code) RaiseRuxExcept((code), __FILE__, __LINE__)
#define RUX_RAISE_TEXT(code, text) RaiseRuxExceptText((code), (text), __FILE__, __LINE__)

// Suite error codes used by more than one unit.
namespace RuxErr {
constexpr uint32_t FlashCorrupted = 0xF0001;
constexpr uint32_t FlashRead = 0xF0002;
constexpr uint32_t FlashWrite = 0xF0003;
constexpr uint32_t FlashErase = 0xF0004;
constexpr uint32_t FlashEraseSector = 0xF0005;
constexpr uint32_t NullPointer = 0xF0006;
constexpr uint32_t FileRead = 0xF0007;
constexpr uint32_t FlashAddress = 0xF0008;
constexpr uint32_t FlashProgram = 0xF0009;
constexpr uint32_t NoSuchId = 0xF000A;
constexpr uint32_t RuxDrvLib = 0x80001;
constexpr uint32_t RuxTimInfoLib = 0x80002;
constexpr uint32_t RuxCfgLib = 0x80003;
constexpr uint32_t RuxDevConLib = 0x80008;
constexpr uint32_t RuxDrvUsbLib = 0x80009;
}  // namespace RuxErr
