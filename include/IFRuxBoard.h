// A board manager of the board manager library: the module flash of one carrier
// seen as up to four partitions (the blocks at positions 0 to 3), the carrier's
// version word and its partition switch. Obtained from IFRuxSystem::OpenBoard.
//
// Results: 0 or a non-negative value for success, else one of the codes below;
// GetErrorText gives their texts. Only one board manager may work at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FlashTable.h"
#include "RuxExport.h"

struct RuxBoardExc;

// The like-named fields of the block's table entry.
struct PartitionInfo {
    int32_t nPosition;
    uint32_t nCrc;
    int32_t nVerMajor;
    int32_t nVerMinor;
    FlashDate stDate;
    char szComment[1024];
    char szFileName[260];
};
static_assert(sizeof(PartitionInfo) == 1316);
static_assert(offsetof(PartitionInfo, szComment) == 32);

// From the carrier's version word.
struct VersionInfo {
    uint32_t nVersion;          // bits 8-15
    uint32_t nRevision;         // bits 0-7
    uint32_t nActivePartition;  // bits 16-18: the image the FPGA was configured from
};
static_assert(sizeof(VersionInfo) == 12);

namespace RuxBoardResult {
constexpr int Ok = 0;
constexpr int UnknownActive = -1;
constexpr int NoHardware = -2;
constexpr int FlashCorrupted = -3;
constexpr int WrongCrc = -4;
constexpr int NoVersion = -5;
constexpr int NoFlashAccess = -6;
constexpr int FlashEmpty = -7;
constexpr int NoSuchPartition = -8;
constexpr int BoardTypeNotSupported = -9;
constexpr int Exception = -10;
}  // namespace RuxBoardResult

// Progress and partition-switch notices: (percent, the user value given with it).
typedef void (*RuxBoardCallback)(int value, int user);

// The library itself also knows the PCI driver's carrier object, which bears the
// same name; inside it this interface is only RuxBoardManager::IFRuxBoard.
namespace RuxBoardManager {

class IFRuxBoard {
public:
    virtual ~IFRuxBoard() {}
    // Entries in the table; -3 when there is no table.
    virtual int GetPartitionCount() = 0;
    // index is a table index; -3 when the entry is damaged.
    virtual int GetPartition(int index, PartitionInfo* out) = 0;
    // The table index of the block at that position.
    virtual int FindPartition(int position) = 0;
    // The partition the FPGA runs from, out filled from its block.
    virtual int GetActivePartition(PartitionInfo* out) = 0;
    // Switches the carrier to partition 0-3 and restarts it; takes seconds.
    virtual int SelectPartition(unsigned partition) = 0;
    // Stores info.szFileName as a bitstream at info.nPosition; an existing block
    // there must be erased first.
    virtual int ProgramPartition(PartitionInfo info) = 0;
    // 0 when the block's data has the file's checksum as stored, -4 when not.
    virtual int VerifyPartition(int position, const char* file) = 0;
    virtual int ErasePartition(int position) = 0;
    virtual int EraseFlash() = 0;
    virtual void SetCallback(RuxBoardCallback callback, int user) = 0;
    virtual RuxBoardCallback GetCallback(int* user) = 0;
    // The last exception recorded by any board manager of the process.
    virtual RuxBoardExc* GetLastError() = 0;
    // The file's checksum as stored; 0 when it cannot be read.
    virtual uint32_t GetFileCrc(const char* file) = 0;
    // Null when the carrier does not answer. Valid until the next call.
    virtual VersionInfo* ReadVersion() = 0;
    // Valid until the next GetErrorText of this board manager.
    virtual const char* GetErrorText(int code) = 0;
};

}  // namespace RuxBoardManager

#ifndef RUX_BOARD_MANAGER_INTERNAL
using RuxBoardManager::IFRuxBoard;
#endif

// VerifyPartition that, when the block differs (WrongCrc), also stores in
// firstDifference (when not null) the flash address of the first byte that
// differs from the file's stored form, found in the same read of the block.
RUX_EXTERN_C int RuxBoardVerifyPartitionAt(RuxBoardManager::IFRuxBoard* board, int position, const char* file,
                                           unsigned* firstDifference);
typedef int (*PFN_RuxBoardVerifyPartitionAt)(RuxBoardManager::IFRuxBoard*, int, const char*, unsigned*);

// Reads the data of the block at `position` the way VerifyPartition does, for a
// caller that wants to see where it differs. Stores the block's flash address and
// byte count; fills buffer when capacity holds the whole block. 0 done, 1 buffer
// too small (nothing read), or a negative result as above.
RUX_EXTERN_C int RuxBoardReadPartition(RuxBoardManager::IFRuxBoard* board, int position, unsigned char* buffer,
                                       unsigned capacity, unsigned* address, unsigned* byteCount);
typedef int (*PFN_RuxBoardReadPartition)(RuxBoardManager::IFRuxBoard*, int, unsigned char*, unsigned, unsigned*,
                                         unsigned*);

// The waits of a partition switch (seconds of carrier restart) and the engine's
// pauses: a test installs a clock of its own; null restores the real one.
struct FlashFpgaClock;
RUX_EXTERN_C void RuxBoardSetClock(const FlashFpgaClock* clock);
typedef void (*PFN_RuxBoardSetClock)(const FlashFpgaClock*);
