// The board configuration store: everything lives in the registry below
// "SOFTWARE\Korvella\RuxCfg", so the object itself holds nothing.
#pragma once

#include "IFCfg.h"

namespace rux::cfg {
// Names the registry root under which every board value lives and the version every stack file
// must carry, and declares the store that implements IFCfg over that root. The store has no
// members, so every call reads or writes the registry directly and any two stores see the same
// boards.
constexpr const char* kCfgRoot = "SOFTWARE\\Korvella\\RuxCfg";
// Written first in every stack file by SaveStack and required by LoadStack; a file carrying any
// other value is refused.
constexpr uint32_t kStackVersion = 1;
}  // namespace rux::cfg

// Calls return 0 on success and nonzero on failure, except GetMaster, which returns the master
// itself or -1.
class CCfg : public IFCfg {
public:
    int32_t SetBoardCount(uint32_t count) override;
    int32_t GetBoardCount(uint32_t* count) override;
    int32_t ClearBoard(uint32_t board, bool full) override;
    int32_t SetBoardType(uint32_t board, int32_t type) override;
    int32_t GetBoardType(uint32_t board, int32_t* type) override;
    int32_t SetBoardName(uint32_t board, const char* name) override;
    int32_t GetBoardName(uint32_t board, char* buffer, uint32_t* size) override;
    int32_t AddTim(uint32_t board, const char* moduleName, uint32_t processorCount) override;
    int32_t GetTimCount(uint32_t board, uint32_t* count) override;
    int32_t GetProcCount(uint32_t board, uint32_t* count) override;
    int32_t SetProcCcsDriver(uint32_t board, uint32_t processor, const char* text) override;
    int32_t GetProcCcsDriver(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) override;
    int32_t SetProcCcsInternal(uint32_t board, uint32_t processor, const char* text) override;
    int32_t GetProcCcsInternal(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) override;
    int32_t SetProcCcsType(uint32_t board, uint32_t processor, const char* text) override;
    int32_t GetProcCcsType(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) override;
    int32_t SetProcName(uint32_t board, uint32_t processor, const char* text) override;
    int32_t GetProcName(uint32_t board, uint32_t processor, char* buffer, uint32_t* size) override;
    int32_t GetTimName(uint32_t board, uint32_t module, char* buffer, uint32_t* size) override;
    int32_t ClearAll(bool full) override;
    int32_t SetMaster(uint32_t board, int32_t master) override;
    int32_t GetMaster(uint32_t board) override;
    int32_t SaveStack(const char* path) override;
    int32_t LoadStack(const char* path) override;

private:
    // True when the index is below the stored board count; a missing count reads as zero, so then
    // no board exists.
    bool IsBoard(uint32_t board);
    // Shared by the four processor value pairs; value is the name prefix to which the processor
    // index is appended, so PROC and 2 give PROC2.
    int32_t SetProcValue(uint32_t board, uint32_t processor, const char* value, const char* text);
    int32_t GetProcValue(uint32_t board, uint32_t processor, const char* value, char* buffer, uint32_t* size);
};
